#include "RS232_Tavrel.h"

#include "PortAccess.h"

namespace RS232_Tavrel {

std::uint16_t ComBase = 0;

std::uint8_t ReadPort(std::uint16_t port) {
    return Ports().In(port);
}

void WritePort(std::uint16_t port, std::uint8_t value) {
    Ports().Out(port, value);
}

namespace {

struct LineBit {
    std::uint16_t offset;
    std::uint8_t mask;
};

constexpr LineBit BreakControl{3, 0x40};  // LCR bit 6
constexpr LineBit RequestToSend{4, 0x02}; // MCR bit 1
constexpr LineBit TerminalReady{4, 0x01}; // MCR bit 0

// Exactly one read and one write, even when the bit already has the value: the other seven
// bits go back as they were read.
void SetLine(LineBit line, LineState on) {
    if (on != LineState::On && on != LineState::Off) {
        return;
    }
    const auto address = static_cast<std::uint16_t>(ComBase + line.offset);
    const std::uint8_t value = ReadPort(address);
    WritePort(address, static_cast<std::uint8_t>(on == LineState::On ? value | line.mask
                                                                     : value & ~line.mask));
}

} // namespace

void SetTxD(LineState on) {
    SetLine(BreakControl, on);
}
void SetRTS(LineState on) {
    SetLine(RequestToSend, on);
}
void SetDTR(LineState on) {
    SetLine(TerminalReady, on);
}

} // namespace RS232_Tavrel
