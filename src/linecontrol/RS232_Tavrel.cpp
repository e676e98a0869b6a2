/*
 * Turns a line of the chosen UART into a register address and a bit, and hands the access to the
 * route that Ports() returns. Each address is ComBase plus the register's offset, so ComBase must
 * be set before a line is switched, held or read. The setters read the register and write it back
 * in two calls, while the hold functions pass address and mask on, so that the change and its
 * later end are made on the other side of the route.
 */
#include "linecontrol/RS232_Tavrel.h"

#include "linecontrol/PortAccess.h"
#include "linecontrol/SerialPorts.h"

namespace RS232_Tavrel {

std::uint16_t ComBase = 0;

std::uint8_t ReadPort(std::uint16_t port) {
    return Ports().In(port);
}

void WritePort(std::uint16_t port, std::uint8_t value) {
    Ports().Out(port, value);
}

namespace {

// On the registers, exactly one read and one write, even when the bit already has the value:
// the other seven bits go back as they were read.
void SetLine(LineBit line, LineState on) {
    // A cast can give a LineState of 2 or 255; such a value leaves here before the register is
    // even read.
    if (on != LineState::On && on != LineState::Off) {
        return;
    }
    const auto address = static_cast<std::uint16_t>(ComBase + line.offset);
    const std::uint8_t value = ReadPort(address);
    // With 0x0B in the Modem Control Register, switching RTS (mask 0x02) off writes 0x09.
    WritePort(address, static_cast<std::uint8_t>(on == LineState::On ? value | line.mask
                                                                     : value & ~line.mask));
}

} // namespace

std::optional<InputLines> ReadInputs() {
    const std::optional<std::uint8_t> status = Ports().ModemStatus(ComBase);
    if (!status) {
        // Kept apart from a status of 0, which means that the register was read and all four
        // inputs are off.
        return std::nullopt;
    }
    return InputLines::OfModemStatus(*status);
}

void SetTxD(LineState on) {
    SetLine(BreakControl, on);
}
void SetRTS(LineState on) {
    SetLine(RequestToSend, on);
}
void SetDTR(LineState on) {
    SetLine(TerminalReady, on);
}
PortAccess::Lease HoldLineOn(std::uint16_t offset, std::uint8_t mask,
                             std::optional<std::chrono::milliseconds> most) {
    return Ports().TakeLease(static_cast<std::uint16_t>(ComBase + offset), mask, most);
}

bool EndHeldLine(std::uint16_t offset, std::uint8_t mask) {
    return Ports().EndLease(static_cast<std::uint16_t>(ComBase + offset), mask);
}

void SetRTSAndDTR(LineState rts, LineState dtr) {
    const auto valid = [](LineState on) { return on == LineState::On || on == LineState::Off; };
    // Both are checked before the read, so one invalid value leaves the other line alone too.
    if (!valid(rts) || !valid(dtr)) {
        return;
    }
    const auto address = static_cast<std::uint16_t>(ComBase + ModemControlOffset);
    const std::uint8_t both = RequestToSend.mask | TerminalReady.mask;
    // Both bits are cleared first, then those wanted on are put back: 0x0B with RTS on and DTR off
    // becomes 0x08, and 0x0A is written.
    const std::uint8_t value = ReadPort(address) & ~both;
    WritePort(address,
              static_cast<std::uint8_t>(value | (rts == LineState::On ? RequestToSend.mask : 0) |
                                        (dtr == LineState::On ? TerminalReady.mask : 0)));
}

} // namespace RS232_Tavrel
