#pragma once

#include "broker/LeaseNames.h"
#include "linecontrol/BrokerProtocol.h"
#include "linecontrol/Descriptor.h"
#include "linecontrol/PortAccess.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// The broker's policy: whatever it is sent, the only accesses that reach its route are those of
// the line operations on the UARTs it serves. A read of a Line Control or Modem Control
// register, then at most one write of the same register, right after that read, that differs
// from what was read in one switched line's bit or not at all (or, in Modem Control, in RTS and
// DTR together); a lease's read and its one write of one line switched on, and at its end a read
// and one write of that line switched off; or, asked for a UART's input lines, the reads of
// ReadModemStatus, which write nothing. Everything else is refused without a port access. The
// one other question it answers, with no access, is whether it reaches the registers.
class LineBroker {
  public:
    using Clock = std::chrono::steady_clock;

    // route is null when the broker could reach no port; refusal then says why. names: where the
    // machine's brokers find each other's leases; none where null, each lease this broker's alone.
    LineBroker(PortAccess* route, BrokerProtocol::Status refusal, std::vector<std::uint16_t> bases,
               const LeaseNames* names = nullptr);

    // now: when the message came, from which a lease's limit runs.
    BrokerProtocol::Reply Handle(std::span<const std::uint8_t> message,
                                 Clock::time_point now = Clock::now());
    // When the first lease's limit passes; nothing while none has one.
    std::optional<Clock::time_point> NextLimit() const;
    // Each lease whose limit has passed by now ends: its line switched off, by a read of its
    // register and one write with that bit cleared, where it is still on.
    void EndLeasesDue(Clock::time_point now);
    // The window's end has closed: each lease ends so, whatever its limit.
    void LetGoOfHeld();
    // The descriptors of the leases' names, readable as another broker says it switched a leased
    // line off; and, once one is, that lease let go of where its line is off indeed, as a
    // broker's word is taken only with the line's.
    std::vector<int> Names() const;
    void Told(int name);

  private:
    struct Reading {
        std::uint16_t port;
        std::uint8_t value;
    };
    struct Lease {
        std::uint16_t port;
        std::uint8_t mask;
        std::optional<Clock::time_point> until;
        Descriptor name;
    };

    std::optional<std::uint16_t> BaseOf(std::uint16_t port) const;
    // A lease's port and bit name one switched line of a UART served.
    bool OneLine(std::uint16_t port, std::uint8_t mask) const;
    bool Allowed(std::span<const std::uint8_t> message, const std::optional<Reading>& last) const;
    BrokerProtocol::Reply OnLease(std::span<const std::uint8_t> message, Clock::time_point now);
    // The line switched off where it is on; whether it was.
    bool SwitchOff(std::uint16_t port, std::uint8_t mask);

    PortAccess* route_;
    BrokerProtocol::Status refusal_;
    std::vector<std::uint16_t> bases_;
    const LeaseNames* names_;
    // The read the next message may complete with its write.
    std::optional<Reading> lastRead_;
    std::vector<Lease> leases_;
};

// Answers each request on the socket until the window's end of it closes, and ends each lease at
// its limit meanwhile.
void Serve(int socket, LineBroker& broker);
