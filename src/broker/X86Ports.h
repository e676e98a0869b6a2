#pragma once

#include "linecontrol/PortAccess.h"

// The processor's own IN and OUT instructions, on ports that ioperm opened. On any other port
// the instruction kills the process, so only the line broker's policy may call this.
class X86Ports final : public PortAccess {
  public:
    std::uint8_t In(std::uint16_t port) override;
    void Out(std::uint16_t port, std::uint8_t value) override;
};
