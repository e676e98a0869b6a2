#pragma once

#include "linecontrol/BrokerProtocol.h"
#include "linecontrol/PortAccess.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

// What the broker asks of the kernel at its start, behind an interface so that the choice of
// route can be tested without ever touching a port.
class PortPrivileges {
  public:
    virtual ~PortPrivileges() = default;
    // ioperm for count ports from first; false when the kernel refuses.
    virtual bool GrantPorts(std::uint16_t first, std::uint16_t count) = 0;
    // A read-write descriptor on /dev/port, or -1 when the kernel refuses.
    virtual int OpenDevPort() = 0;
    // The text of /sys/kernel/security/lockdown, empty where there is none.
    virtual std::string LockdownText() = 0;
    // Gives up every capability for good; throws when it cannot.
    virtual void DropPrivileges() = 0;
};

// The route the broker obtained, or, when it has none, why the kernel refused.
struct BrokerRoute {
    std::unique_ptr<PortAccess> ports;
    BrokerProtocol::Status refusal = BrokerProtocol::Done;
};

// Picks the route to the Line Control and Modem Control registers of the UARTs at these bases,
// and no other port: the port instructions, else /dev/port, else a refusal that says why. Then
// drops every privilege. Throws only when the privileges cannot be dropped.
BrokerRoute ObtainPortAccess(PortPrivileges& kernel, std::span<const std::uint16_t> bases);

// The refusal for the mode that /sys/kernel/security/lockdown selects: NoRight when the kernel
// is not locked down or the file says nothing.
BrokerProtocol::Status LockdownRefusal(std::string_view lockdownText);
