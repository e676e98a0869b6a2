#pragma once

#include "linecontrol/PortAccess.h"

#include <string>

// The route of a process that cannot reach the ports: every access raises the
// privileged-instruction error with the reason, so a read-modify-write stops at its read and
// writes nothing.
class PortRefusal final : public PortAccess {
  public:
    explicit PortRefusal(std::string message) : message_(std::move(message)) {}
    std::uint8_t In(std::uint16_t port) override;
    void Out(std::uint16_t port, std::uint8_t value) override;
    std::optional<bool> Reachable(bool) override { return false; }

  private:
    std::string message_;
};
