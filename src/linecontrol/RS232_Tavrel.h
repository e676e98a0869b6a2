#pragma once

#include "linecontrol/InputLines.h"
#include "linecontrol/PortAccess.h"

#include <chrono>
#include <cstdint>
#include <optional>

// Switches TxD (held in break), RTS and DTR of one PC serial port by read-modify-write of its
// UART's registers, through the route every port access takes (PortAccess.h).
namespace RS232_Tavrel {

// One byte, so that it can hold values other than Off and On: those switch nothing.
enum class LineState : std::uint8_t { Off = 0, On = 1 };

// Base I/O address of the chosen UART; 0 until a port is chosen.
extern std::uint16_t ComBase;

std::uint8_t ReadPort(std::uint16_t port);
void WritePort(std::uint16_t port, std::uint8_t value);

void SetTxD(LineState on);
void SetRTS(LineState on);
void SetDTR(LineState on);
// Both in one read and one write of the Modem Control Register, so that a circuit driven by the
// two (a board's reset) never sees one moved without the other.
void SetRTSAndDTR(LineState rts, LineState dtr);
// One of TxD, RTS and DTR switched on, held, in one step of the line broker's, which switches it
// off should this process end without switching it off itself, or most pass. Writes nothing
// where it is on already, or another run holds it.
PortAccess::Lease HoldLineOn(std::uint16_t offset, std::uint8_t mask,
                             std::optional<std::chrono::milliseconds> most);
// Switches off what HoldLineOn switched on, where it is still held: false where its limit ended
// it, or it was switched off since, and nothing was written.
bool EndHeldLine(std::uint16_t offset, std::uint8_t mask);

// The chosen UART's CTS, DSR, DCD and RI, read only when the user asks for them. Nothing where
// its registers may not be read, as the kernel's driver has the port open.
std::optional<InputLines> ReadInputs();

} // namespace RS232_Tavrel
