#include "broker/LineBroker.h"

#include "linecontrol/SerialPorts.h"

#include <algorithm>
#include <cerrno>
#include <sys/socket.h>
#include <system_error>
#include <utility>

using namespace BrokerProtocol;

LineBroker::LineBroker(PortAccess* route, Status refusal, std::vector<std::uint16_t> bases)
    : route_(route), refusal_(refusal), bases_(std::move(bases)) {}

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
    if (message.size() != RequestSize) {
        return false;
    }
    const auto port = static_cast<std::uint16_t>(message[1] | message[2] << 8);
    const std::uint8_t value = message[3];
    const std::optional<std::uint16_t> base = BaseOf(port);
    if (!base) {
        return false;
    }
    if (message[0] == Read) {
        return value == 0;
    }
    if ((message[0] != Write && message[0] != HeldWrite) || !last || last->port != port) {
        return false;
    }
    const std::uint8_t changed = value ^ last->value;
    if (message[0] == HeldWrite) {
        return (value & changed) == changed &&
               std::any_of(SwitchedLines.begin(), SwitchedLines.end(), [&](const LineBit& line) {
                   return port == *base + line.offset && changed == line.mask;
               });
    }
    // One line, or RTS and DTR together, which share the Modem Control Register.
    constexpr std::uint8_t bothModemLines = RequestToSend.mask | TerminalReady.mask;
    return changed == 0 ||
           (port == *base + ModemControlOffset && (changed & ~bothModemLines) == 0) ||
           std::any_of(SwitchedLines.begin(), SwitchedLines.end(), [&](const LineBit& line) {
               return port == *base + line.offset && changed == line.mask;
           });
}

Reply LineBroker::Handle(std::span<const std::uint8_t> message) {
    // A write may only follow its read at once: any other message in between voids the read.
    const std::optional<Reading> last = std::exchange(lastRead_, std::nullopt);
    if (std::equal(message.begin(), message.end(), ReachQuery.begin(), ReachQuery.end())) {
        return {route_ ? Done : refusal_, 0};
    }
    const bool inputs =
        message.size() == RequestSize && message[0] == ReadInputs && message[3] == 0 &&
        std::find(bases_.begin(), bases_.end(), message[1] | message[2] << 8) != bases_.end();
    if (!inputs && !Allowed(message, last)) {
        return {Refused, 0};
    }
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
            lastRead_ = Reading{port, value};
            return {Done, value};
        }
        route_->Out(port, message[3]);
        const std::uint8_t changed = message[3] ^ last->value;
        std::erase_if(held_, [&](const auto& line) {
            return line.first == port && (message[3] & line.second) == 0;
        });
        if (message[0] == HeldWrite) {
            held_.emplace_back(port, changed);
        }
        return {Done, message[3]};
    } catch (const std::system_error& error) {
        return {Failed, static_cast<std::uint8_t>(std::clamp(error.code().value(), 1, 255))};
    }
}

void LineBroker::LetGoOfHeld() {
    if (!route_) {
        return;
    }
    for (const auto& [port, mask] : std::exchange(held_, {})) {
        try {
            const std::uint8_t value = route_->In(port);
            if (value & mask) {
                route_->Out(port, static_cast<std::uint8_t>(value & ~mask));
            }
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
        const ssize_t length = recv(socket, message, sizeof message, 0);
        if (length < 0) {
            if (errno == EINTR) {
                continue;
            }
            broker.LetGoOfHeld();
            return;
        }
        const Reply reply = broker.Handle({message, static_cast<std::size_t>(length)});
        if (send(socket, reply.data(), reply.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(reply.size())) {
            broker.LetGoOfHeld();
            return;
        }
    }
}
