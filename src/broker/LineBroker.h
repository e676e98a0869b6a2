#pragma once

#include "linecontrol/BrokerProtocol.h"
#include "linecontrol/PortAccess.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// The broker's policy: whatever it is sent, the only accesses that reach its route are those of
// the line operations on the UARTs it serves. A read of a Line Control or Modem Control
// register, then at most one write of the same register, right after that read, that differs
// from what was read in one switched line's bit or not at all (or, in Modem Control, in RTS and
// DTR together), a held write only in one line switched on; or, asked for a UART's input
// lines, the reads of ReadModemStatus, which write nothing. Everything else is refused without
// a port access. The one other question it answers, with no access, is whether it reaches the
// registers.
class LineBroker {
  public:
    // route is null when the broker could reach no port; refusal then says why.
    LineBroker(PortAccess* route, BrokerProtocol::Status refusal, std::vector<std::uint16_t> bases);

    BrokerProtocol::Reply Handle(std::span<const std::uint8_t> message);
    // The window's end has closed: each line still held is switched off, by a read of its
    // register and one write with that bit cleared; nothing else is written.
    void LetGoOfHeld();

  private:
    struct Reading {
        std::uint16_t port;
        std::uint8_t value;
    };

    std::optional<std::uint16_t> BaseOf(std::uint16_t port) const;
    bool Allowed(std::span<const std::uint8_t> message, const std::optional<Reading>& last) const;

    PortAccess* route_;
    BrokerProtocol::Status refusal_;
    std::vector<std::uint16_t> bases_;
    // The read the next message may complete with its write.
    std::optional<Reading> lastRead_;
    // The lines held on, by their register and bit.
    std::vector<std::pair<std::uint16_t, std::uint8_t>> held_;
};

// Answers each request on the socket until the window's end of it closes.
void Serve(int socket, LineBroker& broker);
