#pragma once

#include "linecontrol/LineDevice.h"

#include <cstdint>
#include <optional>

// Switches TxD (held in break), RTS and DTR of one PC serial port by read-modify-write of its
// UART's registers, or through the kernel's driver of the port where those cannot be reached.
namespace RS232_Tavrel {

// One byte, so that it can hold values other than Off and On: those switch nothing.
enum class LineState : std::uint8_t { Off = 0, On = 1 };

// Base I/O address of the chosen UART; 0 until a port is chosen.
extern std::uint16_t ComBase;
// The kernel's device of the chosen port when its lines go through the driver, not the
// registers; null otherwise.
extern LineDevice* ComDevice;

std::uint8_t ReadPort(std::uint16_t port);
void WritePort(std::uint16_t port, std::uint8_t value);

void SetTxD(LineState on);
void SetRTS(LineState on);
void SetDTR(LineState on);

// The chosen port's CTS, DSR, DCD and RI, read only when the user asks for them. Nothing where
// its registers may not be read, as the kernel's driver has the port open.
std::optional<InputLines> ReadInputs();

} // namespace RS232_Tavrel
