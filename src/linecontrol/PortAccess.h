#pragma once

#include <cstdint>
#include <optional>

// One byte in from, or out to, a 16-bit I/O port: the only way the program reaches a UART's
// registers.
class PortAccess {
  public:
    virtual ~PortAccess() = default;
    virtual std::uint8_t In(std::uint16_t port) = 0;
    virtual void Out(std::uint16_t port, std::uint8_t value) = 0;

    // Whether accesses can reach the registers at all, so that a port can be switched another
    // way before any access where they cannot. A route that has to ask first answers nothing
    // until its answer has come, unless told to wait for it.
    virtual std::optional<bool> Reachable(bool wait) {
        (void)wait;
        return true;
    }
    // A descriptor that turns readable once Reachable can answer without waiting, or -1.
    virtual int ReachableNotice() { return -1; }
};

// The route every port access takes. Until one is chosen, every access is refused.
PortAccess& Ports();
void UsePorts(PortAccess& route);
