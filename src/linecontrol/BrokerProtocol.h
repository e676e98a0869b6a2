#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// What the window and the line broker say to each other over their socket pair: one datagram
// each way per port access. The broker carries out nothing but the line operations' own
// accesses: a read of a switched register, then one write of it that changes at most one line,
// or RTS and DTR together.
// Besides, the window may ask whether the broker reaches the registers at all, so that it can
// choose another route before any access, and, when the user asks, for a UART's input lines:
// one read of its Modem Status Register, which the broker makes only while the kernel's driver
// does not have the port open (ReadModemStatus).
namespace BrokerProtocol {

// HeldWrite is a write that switches one line on for as long as the window's end of the socket
// stays open: once it closes, as its process ends or dies, the broker switches that line off
// before it ends. A later write that switches it off lets go of it.
enum Operation : std::uint8_t {
    Read = 'r',
    Write = 'w',
    HeldWrite = 'h',
    AskReach = 's',
    ReadInputs = 'm'
};

// Operation, port (low byte first), and the value to write (0 for a read); for AskReach, all
// three 0; for ReadInputs, the UART's base in place of the port.
inline constexpr std::size_t RequestSize = 4;
using Request = std::array<std::uint8_t, RequestSize>;

constexpr Request MakeRequest(Operation operation, std::uint16_t port, std::uint8_t value = 0) {
    return {operation, static_cast<std::uint8_t>(port & 0xFF), static_cast<std::uint8_t>(port >> 8),
            value};
}

enum Status : std::uint8_t {
    Done = 'k',                      // value: the byte read, or the byte written; to AskReach,
                                     // the registers are reachable
    Refused = 'x',                   // malformed, or not a line operation's access
    NoRight = 'n',                   // the broker could reach no port at its start
    LockedDownIntegrity = 'i',       // ... because the kernel is locked down
    LockedDownConfidentiality = 'c', // ... in its stricter mode
    Failed = 'e',                    // the route failed; value: the errno, at most 255
    DriverOpen = 'd',                // to ReadInputs: the kernel's driver has the port open,
                                     // so its Modem Status Register was not read
};

// Status, then the value.
inline constexpr std::size_t ReplySize = 2;
using Reply = std::array<std::uint8_t, ReplySize>;

inline constexpr Request ReachQuery{AskReach, 0, 0, 0};

} // namespace BrokerProtocol
