#pragma once

#include "PortAccess.h"

#include <string>
#include <string_view>

// What the user reads when the system refuses port access: what happened and what to do. With
// no lockdown mode the process lacks the right; with one, the kernel's lockdown forbids it.
std::string RefusalMessage(std::string_view lockdownMode = {});

// The mode selected in /sys/kernel/security/lockdown ("integrity", "confidentiality"), or an
// empty view when the kernel is not locked down or the file says nothing.
std::string_view LockdownMode(std::string_view lockdownText);

// The route of a process without port access: every access raises the privileged-instruction
// error, so a read-modify-write stops at its read and writes nothing.
class PortRefusal final : public PortAccess {
  public:
    explicit PortRefusal(std::string message) : message_(std::move(message)) {}
    std::uint8_t In(std::uint16_t port) override;
    void Out(std::uint16_t port, std::uint8_t value) override;

  private:
    std::string message_;
};

// A port as the user reads it in a message: 0x3fb.
std::string PortText(std::uint16_t port);

// The error for a port outside the UARTs' registers, the only ones the program may reach.
[[noreturn]] void RefuseForeignPort(std::uint16_t port);

// Raises that error unless the port is one of the UARTs' registers.
void RequireUartRegister(std::uint16_t port);
