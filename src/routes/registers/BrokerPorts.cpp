/*
 * Carries port reads, writes and leases to the broker process over a socket, one request and one
 * two-byte reply at a time. Public calls build a request and pass it to Ask, which sends it, waits
 * for the reply and either returns it or throws. Replies carry nothing that ties them to a
 * request, so their order is all that matches them; the reachability query, which may be left
 * unanswered for a while, has to be settled before the next request. Any breach of that exchange
 * closes the socket for good.
 */
#include "routes/registers/BrokerPorts.h"

#include "linecontrol/Messages.h"
#include "linecontrol/PrivilegedInstruction.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <sys/socket.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

using namespace BrokerProtocol;

namespace {

// A broker that has not answered by then never will: the window must not hang on it.
constexpr timeval AnswerTimeout{5, 0};

} // namespace

BrokerPorts::BrokerPorts(Descriptor socket, pid_t broker, std::string brokerPath)
    : socket_(std::move(socket)), broker_(broker), brokerPath_(std::move(brokerPath)) {
    // Bounds the blocking reads in Receive; a read that times out fails there and closes the
    // connection.
    setsockopt(socket_.Get(), SOL_SOCKET, SO_RCVTIMEO, &AnswerTimeout, sizeof AnswerTimeout);
}

// Closing the socket is what ends the broker.
BrokerPorts::~BrokerPorts() {
    Close();
}

// A Done reply carries the value read in its second byte; every other outcome has thrown inside
// Ask.
std::uint8_t BrokerPorts::In(std::uint16_t port) {
    return Ask(MakeRequest(Read, port), port)[1];
}

// The reply holds nothing to return, but waiting for it means the broker has reported the write
// done before this returns, and a refusal throws.
void BrokerPorts::Out(std::uint16_t port, std::uint8_t value) {
    Ask(MakeRequest(Write, port, value), port);
}

PortAccess::Lease BrokerPorts::TakeLease(std::uint16_t port, std::uint8_t mask,
                                         std::optional<std::chrono::milliseconds> most) {
    // Zero in the request stands for no limit given, so a given limit is raised to at least 1: a
    // limit of 0 ms is sent as 1, an absent one as 0. The upper bound keeps the cast to 32 bits
    // from wrapping.
    const auto milliseconds = most ? std::clamp<long long>(most->count(), 1, UINT32_MAX) : 0;
    switch (Ask(MakeLeaseRequest(port, mask, static_cast<std::uint32_t>(milliseconds)), port)[0]) {
    case Done:
        return Lease::Taken;
    case HeldElsewhere:
        return Lease::HeldElsewhere;
    // Ask lets only Done, HeldElsewhere and AlreadyOn through for a lease, so this is AlreadyOn.
    default:
        return Lease::AlreadyOn;
    }
}

bool BrokerPorts::EndLease(std::uint16_t port, std::uint8_t mask) {
    return Ask(MakeRequest(BrokerProtocol::EndLease, port, mask), port)[1] != 0;
}

// Empty where the broker answers DriverOpen, the one other reply that Ask returns for this
// request.
std::optional<std::uint8_t> BrokerPorts::ModemStatus(std::uint16_t base) {
    const Reply reply = Ask(MakeRequest(ReadInputs, base), base);
    return reply[0] == Done ? std::optional(reply[1]) : std::nullopt;
}

// Asks the broker once and remembers the answer. Without wait, nullopt means that the answer is
// still on its way; a lost connection is remembered as false.
std::optional<bool> BrokerPorts::Reachable(bool wait) {
    if (reachable_) {
        return reachable_;
    }
    if (!reachAsked_) {
        reachAsked_ = true;
        if (!Send(ReachQuery)) {
            Close();
            return reachable_ = false;
        }
    }
    if (!socket_) {
        return reachable_ = false;
    }
    const std::optional<Reply> reply = Receive(wait);
    if (!reply) {
        // Receive closes the socket on failure, so a socket still open here means only that
        // nothing has come yet.
        if (!wait && socket_) {
            return std::nullopt;
        }
        return reachable_ = false;
    }
    return reachable_ = (*reply)[0] == Done;
}

// Sends the query if need be and gives the descriptor to watch for its answer, which a later
// Reachable(false) collects.
int BrokerPorts::ReachableNotice() {
    if (!reachAsked_) {
        Reachable(false);
    }
    return socket_.Get();
}

Reply BrokerPorts::Ask(std::span<const std::uint8_t> request, std::uint16_t port) {
    // The answer to a question still on its way comes first.
    if (reachAsked_ && !reachable_) {
        Reachable(true);
    }
    if (!Send(request)) {
        Lost();
    }
    const std::optional<Reply> reply = Receive(true);
    if (!reply) {
        Lost();
    }
    // Which replies are valid depends on the request: a lease answer to a plain read shows that
    // the two sides are out of step, and is treated as a lost broker. The refusals below throw but
    // keep the connection for later requests.
    switch ((*reply)[0]) {
    case Done:
        return *reply;
    case AlreadyOn:
    case HeldElsewhere:
        if (request[0] == BrokerProtocol::TakeLease) {
            return *reply;
        }
        Lost();
    case DriverOpen:
        if (request[0] == ReadInputs) {
            return *reply;
        }
        Lost();
    case Refused:
        throw PrivilegedInstruction(OutOfPolicyMessage(port));
    case NoRight:
        throw PrivilegedInstruction(NoRightMessage(brokerPath_));
    case LockedDownIntegrity:
        throw PrivilegedInstruction(LockedDownMessage("integrity"));
    case LockedDownConfidentiality:
        throw PrivilegedInstruction(LockedDownMessage("confidentiality"));
    case Failed:
        // The second byte of a Failed reply is the errno value of the broker's attempt.
        throw std::system_error((*reply)[1], std::generic_category(),
                                std::string(request[0] == Write ? "Writing" : "Reading") +
                                    " port " + PortText(port) + " failed");
    default:
        Lost();
    }
}

bool BrokerPorts::Send(std::span<const std::uint8_t> request) {
    return socket_ && send(socket_.Get(), request.data(), request.size(), MSG_NOSIGNAL) ==
                          static_cast<ssize_t>(request.size());
}

// With wait, nullopt means the connection is closed; without it, it can also mean that nothing has
// come yet.
std::optional<Reply> BrokerPorts::Receive(bool wait) {
    if (!socket_) {
        return std::nullopt;
    }
    // One byte more than a reply, so that an oversized one shows.
    std::uint8_t bytes[ReplySize + 1];
    const ssize_t length = recv(socket_.Get(), bytes, sizeof bytes, wait ? 0 : MSG_DONTWAIT);
    if (length < 0 && !wait && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return std::nullopt;
    }
    // Covers a timeout, the broker's end and a reply of the wrong size alike. Closing is needed
    // even after a mere timeout, since a late reply would be matched to the next request.
    if (length != static_cast<ssize_t>(ReplySize)) {
        Close();
        return std::nullopt;
    }
    return Reply{bytes[0], bytes[1]};
}

void BrokerPorts::Close() {
    if (socket_) {
        socket_.Close();
        if (broker_ > 0) {
            // Collects the broker if it has already exited; WNOHANG keeps this from waiting for
            // one that has not.
            waitpid(broker_, nullptr, WNOHANG);
        }
    }
}

// Once the broker has gone it cannot come back: this process may no longer start it with its
// capability. Every later access says so.
void BrokerPorts::Lost() {
    // With the socket closed, Send fails on each later request, which brings it back here to the
    // same message.
    Close();
    throw PrivilegedInstruction(BrokerEndedMessage());
}
