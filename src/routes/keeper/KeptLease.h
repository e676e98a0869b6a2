#pragma once

#include "linecontrol/Descriptor.h"
#include "linecontrol/LineDevice.h"
#include "linecontrol/LineLease.h"
#include "routes/keeper/KeeperProtocol.h"

#include <functional>
#include <optional>
#include <string>

// A line held on through the port keeper: on for as long as this connection to it stays open.
// Closed, as this process ends or dies, the keeper switches the line off; End asks it to, and
// waits for its word.
class KeptLease final : public LineLease {
  public:
    // lost: what is done and said once the keeper has gone.
    KeptLease(::Descriptor connection, std::string port, LineDevice::Line line,
              std::function<std::string()> lost);
    bool End() override;
    int Descriptor() const override { return connection_.Get(); }
    std::string Lost() override;

  private:
    // What the keeper said on ending the lease itself, where it has.
    std::optional<KeeperProtocol::Answer> Ended();

    ::Descriptor connection_;
    std::string port_;
    LineDevice::Line line_;
    std::function<std::string()> lost_;
};
