#pragma once

#include <cstdint>

// One byte in from, or out to, a 16-bit I/O port: the only way the program reaches a UART.
class PortAccess {
  public:
    virtual ~PortAccess() = default;
    virtual std::uint8_t In(std::uint16_t port) = 0;
    virtual void Out(std::uint16_t port, std::uint8_t value) = 0;
};

// The route every port access takes. Until one is chosen, every access is refused.
PortAccess& Ports();
void UsePorts(PortAccess& route);
