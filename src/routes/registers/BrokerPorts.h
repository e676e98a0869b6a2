#pragma once

#include "linecontrol/BrokerProtocol.h"
#include "linecontrol/Descriptor.h"
#include "linecontrol/PortAccess.h"

#include <optional>
#include <span>
#include <string>
#include <sys/types.h>

// The window's route to the ports: each access is a request to the line broker, which alone
// holds a port right. A refusal, the broker's end, or a broker that does not answer raises the
// privileged-instruction error with its reason, so the read-modify-write writes nothing.
class BrokerPorts final : public PortAccess {
  public:
    // Takes over the window's end of the socket pair to the broker at brokerPath, whose process
    // is reaped once it has gone (0: none of this process's children).
    BrokerPorts(Descriptor socket, pid_t broker, std::string brokerPath);
    ~BrokerPorts() override;
    BrokerPorts(const BrokerPorts&) = delete;
    BrokerPorts& operator=(const BrokerPorts&) = delete;

    std::uint8_t In(std::uint16_t port) override;
    void Out(std::uint16_t port, std::uint8_t value) override;
    Lease TakeLease(std::uint16_t port, std::uint8_t mask,
                    std::optional<std::chrono::milliseconds> most) override;
    bool EndLease(std::uint16_t port, std::uint8_t mask) override;
    // Asks the broker once; a broker that has gone reaches nothing.
    std::optional<bool> Reachable(bool wait) override;
    int ReachableNotice() override;
    // One request: the broker makes the reads.
    std::optional<std::uint8_t> ModemStatus(std::uint16_t base) override;

  private:
    BrokerProtocol::Reply Ask(std::span<const std::uint8_t> request, std::uint16_t port);
    bool Send(std::span<const std::uint8_t> request);
    // The broker's reply, or nothing when it has gone, answered out of shape, or, not waiting,
    // has not answered yet.
    std::optional<BrokerProtocol::Reply> Receive(bool wait);
    void Close();
    [[noreturn]] void Lost();

    Descriptor socket_;
    pid_t broker_;
    std::string brokerPath_;
    bool reachAsked_ = false;
    std::optional<bool> reachable_;
};
