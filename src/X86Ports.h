#pragma once

#include "PortAccess.h"

// The processor's own IN and OUT instructions, once ioperm has opened the UARTs' registers.
class X86Ports final : public PortAccess {
  public:
    std::uint8_t In(std::uint16_t port) override;
    void Out(std::uint16_t port, std::uint8_t value) override;
};
