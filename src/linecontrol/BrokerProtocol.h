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

// TakeLease switches one line on, in one step of the broker's (a read, then a write with its bit
// set, unless it is on already or another broker on the machine holds a lease of it), for as long
// as the window's end of the socket stays open and at most for the request's limit: once either
// ends, as its process ends or dies, hangs or is stopped, the broker switches that line off by its
// own clock. A later write that switches it off ends the lease, this broker's or another's; so
// does EndLease, which switches it off where it is still this lease's.
enum Operation : std::uint8_t {
    Read = 'r',
    Write = 'w',
    TakeLease = 'h',
    EndLease = 'u',
    AskReach = 's',
    ReadInputs = 'm'
};

// Operation, port (low byte first), and the value to write (0 for a read); for AskReach, all
// three 0; for ReadInputs, the UART's base in place of the port; for TakeLease and EndLease, the
// line's bit in place of the value.
inline constexpr std::size_t RequestSize = 4;
using Request = std::array<std::uint8_t, RequestSize>;

constexpr Request MakeRequest(Operation operation, std::uint16_t port, std::uint8_t value = 0) {
    return {operation, static_cast<std::uint8_t>(port & 0xFF), static_cast<std::uint8_t>(port >> 8),
            value};
}

// TakeLease: a request, then the most it lasts in milliseconds (low byte first), 0 for no limit
// but the socket's.
inline constexpr std::size_t LeaseRequestSize = RequestSize + 4;
using LeaseRequest = std::array<std::uint8_t, LeaseRequestSize>;

constexpr LeaseRequest MakeLeaseRequest(std::uint16_t port, std::uint8_t mask,
                                        std::uint32_t mostMilliseconds) {
    const Request head = MakeRequest(TakeLease, port, mask);
    return {head[0],
            head[1],
            head[2],
            head[3],
            static_cast<std::uint8_t>(mostMilliseconds & 0xFF),
            static_cast<std::uint8_t>(mostMilliseconds >> 8 & 0xFF),
            static_cast<std::uint8_t>(mostMilliseconds >> 16 & 0xFF),
            static_cast<std::uint8_t>(mostMilliseconds >> 24)};
}

enum Status : std::uint8_t {
    Done = 'k',                      // value: the byte read, or the byte written; to AskReach,
                                     // the registers are reachable; to EndLease, 1 where it
                                     // switched the line off, 0 where the lease had ended
    Refused = 'x',                   // malformed, or not a line operation's access
    NoRight = 'n',                   // the broker could reach no port at its start
    LockedDownIntegrity = 'i',       // ... because the kernel is locked down
    LockedDownConfidentiality = 'c', // ... in its stricter mode
    Failed = 'e',                    // the route failed; value: the errno, at most 255
    DriverOpen = 'd',                // to ReadInputs: the kernel's driver has the port open,
                                     // so its Modem Status Register was not read
    AlreadyOn = 'a',                 // to TakeLease: the line is on already, and was left so;
                                     // value: the byte read
    HeldElsewhere = 'o',             // to TakeLease: another broker holds a lease of the line,
                                     // which was neither read nor written
};

// Status, then the value.
inline constexpr std::size_t ReplySize = 2;
using Reply = std::array<std::uint8_t, ReplySize>;

inline constexpr Request ReachQuery{AskReach, 0, 0, 0};

} // namespace BrokerProtocol
