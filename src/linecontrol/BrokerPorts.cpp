#include "BrokerPorts.h"

#include "PrivilegedInstruction.h"
#include "Refusals.h"

#include <sys/socket.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

using namespace BrokerProtocol;

namespace {

// A broker that has not answered by then never will: the window must not hang on it.
constexpr timeval AnswerTimeout{5, 0};

} // namespace

BrokerPorts::BrokerPorts(int socket, pid_t broker, std::string brokerPath)
    : socket_(socket), broker_(broker), brokerPath_(std::move(brokerPath)) {
    setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &AnswerTimeout, sizeof AnswerTimeout);
}

// Closing the socket is what ends the broker.
BrokerPorts::~BrokerPorts() {
    if (socket_ >= 0) {
        close(socket_);
    }
}

std::uint8_t BrokerPorts::In(std::uint16_t port) {
    return Ask(MakeRequest(Read, port), port);
}

void BrokerPorts::Out(std::uint16_t port, std::uint8_t value) {
    Ask(MakeRequest(Write, port, value), port);
}

std::uint8_t BrokerPorts::Ask(const Request& request, std::uint16_t port) {
    if (socket_ < 0 || send(socket_, request.data(), request.size(), MSG_NOSIGNAL) !=
                           static_cast<ssize_t>(request.size())) {
        Lost();
    }
    // One byte more than a reply, so that an oversized one shows.
    std::uint8_t reply[ReplySize + 1];
    if (recv(socket_, reply, sizeof reply, 0) != static_cast<ssize_t>(ReplySize)) {
        Lost();
    }
    switch (reply[0]) {
    case Done:
        return reply[1];
    case Refused:
        throw PrivilegedInstruction(OutOfPolicyMessage(port));
    case NoRight:
        throw PrivilegedInstruction(NoRightMessage(brokerPath_));
    case LockedDownIntegrity:
        throw PrivilegedInstruction(LockedDownMessage("integrity"));
    case LockedDownConfidentiality:
        throw PrivilegedInstruction(LockedDownMessage("confidentiality"));
    case Failed:
        throw std::system_error(reply[1], std::generic_category(),
                                std::string(request[0] == Read ? "Reading" : "Writing") + " port " +
                                    PortText(port) + " failed");
    default:
        Lost();
    }
}

// Once the broker has gone it cannot come back: this process may no longer start it with its
// capability. Every later access says so.
void BrokerPorts::Lost() {
    if (socket_ >= 0) {
        close(socket_);
        socket_ = -1;
        if (broker_ > 0) {
            waitpid(broker_, nullptr, WNOHANG);
        }
    }
    throw PrivilegedInstruction(BrokerEndedMessage());
}
