#pragma once

#include "PortAccess.h"

#include <cstdint>
#include <memory>
#include <string>

// What start-up asks of the kernel, behind an interface so that the choice of route can be
// tested without ever touching a port.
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

// Picks the route to the UARTs' registers — the port instructions for exactly their register
// windows, else /dev/port, else a refusal that says why — then drops every privilege, so that
// nothing after start-up runs with one. Throws only when the privileges cannot be dropped.
std::unique_ptr<PortAccess> ObtainPortAccess(PortPrivileges& kernel);
