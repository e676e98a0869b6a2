/*
 * Checks each message against the lines it may switch before touching the port route, and answers
 * with a status and one byte. A plain write is judged against the read just before it, which is
 * kept for one message only. A lease does its own read and write within one request and stays
 * listed until it is ended, its line is switched off or its limit passes. The serving loop ends
 * due leases, sleeps until a request, a word on a lease's name or the next limit, and passes each
 * on. Nothing here locks, so the calls must come from one thread.
 */
#include "broker/LineBroker.h"

#include "linecontrol/SerialPorts.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <system_error>
#include <utility>

using namespace BrokerProtocol;

LineBroker::LineBroker(PortAccess* route, Status refusal, std::vector<std::uint16_t> bases,
                       const LeaseNames* names)
    : route_(route), refusal_(refusal), bases_(std::move(bases)), names_(names) {}

// Matches only the two control registers of a served UART, so a port in its window but at another
// offset yields nothing, just like a foreign port.
std::optional<std::uint16_t> LineBroker::BaseOf(std::uint16_t port) const {
    for (std::uint16_t base : bases_) {
        if (port == static_cast<std::uint16_t>(base + LineControlOffset) ||
            port == static_cast<std::uint16_t>(base + ModemControlOffset)) {
            return base;
        }
    }
    return std::nullopt;
}

bool LineBroker::Allowed(std::span<const std::uint8_t> message,
                         const std::optional<Reading>& last) const {
    // The size comes first, as the bytes below are indexed without further checks.
    if (message.size() != RequestSize) {
        return false;
    }
    // The port arrives low byte first: 0xFC, 0x03 is 0x3FC.
    const auto port = static_cast<std::uint16_t>(message[1] | message[2] << 8);
    const std::uint8_t value = message[3];
    const std::optional<std::uint16_t> base = BaseOf(port);
    if (!base) {
        return false;
    }
    if (message[0] == Read) {
        // A read has no value to carry, so its last byte must be zero.
        return value == 0;
    }
    if (message[0] != Write || !last || last->port != port) {
        return false;
    }
    // The bits that would flip: 0x0B read and 0x09 to be written give 0x02, RTS alone, which
    // passes; 0x03 to be written gives 0x08, no switched line, which is refused.
    const std::uint8_t changed = value ^ last->value;
    // One line, or RTS and DTR together, which share the Modem Control Register.
    constexpr std::uint8_t bothModemLines = RequestToSend.mask | TerminalReady.mask;
    return changed == 0 ||
           (port == *base + ModemControlOffset && (changed & ~bothModemLines) == 0) ||
           std::any_of(SwitchedLines.begin(), SwitchedLines.end(), [&](const LineBit& line) {
               return port == *base + line.offset && changed == line.mask;
           });
}

bool LineBroker::OneLine(std::uint16_t port, std::uint8_t mask) const {
    const std::optional<std::uint16_t> base = BaseOf(port);
    // The mask must equal one line's bit exactly, so a lease of RTS and DTR together (0x03) is
    // refused, though a plain write may change both.
    return base &&
           std::any_of(SwitchedLines.begin(), SwitchedLines.end(), [&](const LineBit& line) {
               return port == *base + line.offset && mask == line.mask;
           });
}

Reply LineBroker::Handle(std::span<const std::uint8_t> message, Clock::time_point now) {
    // A write may only follow its read at once: any other message in between voids the read.
    const std::optional<Reading> last = std::exchange(lastRead_, std::nullopt);
    // The comparison covers both lengths too, so a longer message that merely starts like the
    // query does not match.
    if (std::equal(message.begin(), message.end(), ReachQuery.begin(), ReachQuery.end())) {
        return {route_ ? Done : refusal_, 0};
    }
    if (!message.empty() && (message[0] == TakeLease || message[0] == EndLease)) {
        return OnLease(message, now);
    }
    // Here the port must be a UART's base address itself, not one of its control registers.
    const bool inputs =
        message.size() == RequestSize && message[0] == ReadInputs && message[3] == 0 &&
        std::find(bases_.begin(), bases_.end(), message[1] | message[2] << 8) != bases_.end();
    if (!inputs && !Allowed(message, last)) {
        return {Refused, 0};
    }
    // Tested after the policy, so a forbidden request is answered as Refused whether or not there
    // is a route.
    if (!route_) {
        return {refusal_, 0};
    }
    const auto port = static_cast<std::uint16_t>(message[1] | message[2] << 8);
    try {
        if (inputs) {
            const std::optional<std::uint8_t> status = route_->ModemStatus(port);
            return {status ? Done : DriverOpen, status.value_or(0)};
        }
        if (message[0] == Read) {
            const std::uint8_t value = route_->In(port);
            // Stored only once the read has succeeded; a read that throws leaves nothing for a
            // write to build on.
            lastRead_ = Reading{port, value};
            return {Done, value};
        }
        route_->Out(port, message[3]);
        // Switched off by hand, a leased line is no longer the lease's to switch off, here or
        // in the broker that holds it.
        std::erase_if(leases_, [&](const Lease& lease) {
            return lease.port == port && (message[3] & lease.mask) == 0;
        });
        if (names_) {
            for (const LineBit& line : SwitchedLines) {
                // Both dereferences hold because a write passes the policy only with a matching
                // last read on a served register. Only a bit going from 1 to 0 is told, not one
                // that was off already.
                if (port == *BaseOf(port) + line.offset && (last->value & line.mask) &&
                    !(message[3] & line.mask)) {
                    names_->SwitchedOff(port, line.mask);
                }
            }
        }
        return {Done, message[3]};
    } catch (const std::system_error& error) {
        // The error must fit the reply's one byte and stay nonzero: 5 is sent as 5, 0 as 1 and 300
        // as 255.
        return {Failed, static_cast<std::uint8_t>(std::clamp(error.code().value(), 1, 255))};
    }
}

Reply LineBroker::OnLease(std::span<const std::uint8_t> message, Clock::time_point now) {
    const bool take = message[0] == TakeLease;
    // Taking a lease needs the longer message, with four bytes of time limit after the mask;
    // ending one needs just port and mask.
    if (message.size() != (take ? LeaseRequestSize : RequestSize)) {
        return {Refused, 0};
    }
    const auto port = static_cast<std::uint16_t>(message[1] | message[2] << 8);
    const std::uint8_t mask = message[3];
    if (!OneLine(port, mask)) {
        return {Refused, 0};
    }
    if (!route_) {
        return {refusal_, 0};
    }
    const auto held = std::find_if(leases_.begin(), leases_.end(), [&](const Lease& lease) {
        return lease.port == port && lease.mask == mask;
    });
    try {
        if (!take) {
            if (held == leases_.end()) {
                return {Done, 0};
            }
            // Dropped before the port is touched, so a failing switch-off leaves no lease behind.
            // The answer's byte is 1 if the line was still on, else 0.
            leases_.erase(held);
            return {Done, static_cast<std::uint8_t>(SwitchOff(port, mask) ? 1 : 0)};
        }
        if (held != leases_.end()) {
            return {AlreadyOn, 0};
        }
        // Taken first, so that of two brokers at once only one reads and writes.
        Descriptor name = names_ ? names_->Take(port, mask) : Descriptor();
        // Only a name held by another broker stops the lease; after any other failure it goes on
        // without a name.
        if (!name && names_ && errno == EADDRINUSE) {
            return {HeldElsewhere, 0};
        }
        const std::uint8_t value = route_->In(port);
        // A line that was on already is not leased, so no later limit switches off what this lease
        // did not switch on.
        if ((value & mask) != 0) {
            return {AlreadyOn, value};
        }
        const auto on = static_cast<std::uint8_t>(value | mask);
        route_->Out(port, on);
        // Milliseconds, low byte first: E8 03 00 00 is 1000, and zero means no limit.
        const std::uint32_t most = static_cast<std::uint32_t>(message[4]) |
                                   static_cast<std::uint32_t>(message[5]) << 8 |
                                   static_cast<std::uint32_t>(message[6]) << 16 |
                                   static_cast<std::uint32_t>(message[7]) << 24;
        // Listed only after the write succeeded, so a failed one leaves nothing to switch off
        // later.
        leases_.push_back(
            {port, mask, most ? std::optional(now + std::chrono::milliseconds(most)) : std::nullopt,
             std::move(name)});
        return {Done, on};
    } catch (const std::system_error& error) {
        return {Failed, static_cast<std::uint8_t>(std::clamp(error.code().value(), 1, 255))};
    }
}

bool LineBroker::SwitchOff(std::uint16_t port, std::uint8_t mask) {
    const std::uint8_t value = route_->In(port);
    if ((value & mask) == 0) {
        return false;
    }
    // The other bits go back as just read: 0x0B with mask 0x02 becomes 0x09.
    route_->Out(port, static_cast<std::uint8_t>(value & ~mask));
    return true;
}

std::optional<LineBroker::Clock::time_point> LineBroker::NextLimit() const {
    std::optional<Clock::time_point> next;
    for (const Lease& lease : leases_) {
        if (lease.until && (!next || *lease.until < *next)) {
            next = lease.until;
        }
    }
    return next;
}

void LineBroker::EndLeasesDue(Clock::time_point now) {
    // Sorted out before any port access, so an error on one line cannot disturb the list. The due
    // leases keep their names until all of them have been tried.
    std::vector<Lease> due;
    std::vector<Lease> kept;
    for (Lease& lease : leases_) {
        (lease.until && *lease.until <= now ? due : kept).push_back(std::move(lease));
    }
    leases_ = std::move(kept);
    for (const Lease& lease : due) {
        try {
            SwitchOff(lease.port, lease.mask);
        } catch (const std::system_error&) {
            // Nothing more can be done for it; the others are still tried.
        }
    }
}

std::vector<int> LineBroker::Names() const {
    std::vector<int> names;
    for (const Lease& lease : leases_) {
        if (lease.name) {
            names.push_back(lease.name.Get());
        }
    }
    return names;
}

void LineBroker::Told(int name) {
    const auto told = std::find_if(leases_.begin(), leases_.end(),
                                   [&](const Lease& lease) { return lease.name.Get() == name; });
    // Reading the word first empties the name's socket, which would otherwise wake the loop again
    // at once.
    if (told == leases_.end() || !LeaseNames::Told(name)) {
        return;
    }
    try {
        // A line that reads as on keeps its lease, whatever the other broker said.
        if ((route_->In(told->port) & told->mask) == 0) {
            leases_.erase(told);
        }
    } catch (const std::system_error&) {
        // Kept: it is switched off as it ends, where that can be done.
    }
}

void LineBroker::LetGoOfHeld() {
    if (!route_) {
        return;
    }
    // The list is emptied first, so a second call finds nothing to switch off.
    for (const Lease& lease : std::exchange(leases_, {})) {
        try {
            SwitchOff(lease.port, lease.mask);
        } catch (const std::system_error&) {
            // Nothing more can be done for it; the others are still tried.
        }
    }
}

void Serve(int socket, LineBroker& broker) {
    // Room for more than a request, so that an oversized one shows as such. An empty datagram
    // reads as 0 bytes, like the end of the connection: it is answered, and only a failed
    // answer ends the broker.
    std::uint8_t message[RequestSize * 4];
    for (;;) {
        // A request, another broker's word of a leased line, or a lease's limit by the broker's
        // own clock, whatever its holder does meanwhile: however many requests come.
        broker.EndLeasesDue(LineBroker::Clock::now());
        // Built anew on each pass because leases come and go; the request socket stays at index 0
        // and the names follow.
        std::vector<pollfd> waiting{{socket, POLLIN, 0}};
        for (const int name : broker.Names()) {
            waiting.push_back({name, POLLIN, 0});
        }
        const std::optional<LineBroker::Clock::time_point> limit = broker.NextLimit();
        timespec wait{};
        if (limit) {
            // Clamped at zero, since a limit may pass after the check above and ppoll rejects a
            // negative time. With 1.5 s left the wait is 1 s and 500000000 ns.
            const auto left =
                std::max(*limit - LineBroker::Clock::now(), LineBroker::Clock::duration::zero());
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
            wait = {
                static_cast<time_t>(seconds.count()),
                static_cast<long>(
                    std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count())};
        }
        // Without a limit the null timeout waits until a descriptor is ready.
        const int ready = ppoll(waiting.data(), waiting.size(), limit ? &wait : nullptr, nullptr);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready == 0) {
            broker.EndLeasesDue(LineBroker::Clock::now());
            continue;
        }
        for (std::size_t at = 1; ready > 0 && at < waiting.size(); ++at) {
            if (waiting[at].revents != 0) {
                // Passed by descriptor, not by position, as an earlier call in this loop may have
                // erased a lease.
                broker.Told(waiting[at].fd);
            }
        }
        // Only names were ready; receiving now would block and hold up the leases' limits.
        if (ready > 0 && waiting[0].revents == 0) {
            continue;
        }
        const ssize_t length = recv(socket, message, sizeof message, 0);
        if (length < 0) {
            if (errno == EINTR) {
                continue;
            }
            broker.LetGoOfHeld();
            return;
        }
        const Reply reply =
            broker.Handle({message, static_cast<std::size_t>(length)}, LineBroker::Clock::now());
        if (send(socket, reply.data(), reply.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(reply.size())) {
            // No more requests can be answered, so leased lines are switched off before the loop
            // is left.
            broker.LetGoOfHeld();
            return;
        }
    }
}
