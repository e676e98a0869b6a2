#include "routes/keeper/KeptLease.h"

#include "linecontrol/LineWords.h"
#include "linecontrol/Messages.h"
#include "routes/keeper/KeeperProtocol.h"
#include "routes/keeper/KeeperSocket.h"

#include <cstring>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>

using namespace KeeperProtocol;

namespace {

// How long the keeper is given to switch the line off: a network port's server included.
constexpr int EndPatienceSeconds = 10;

} // namespace

KeptLease::KeptLease(::Descriptor connection, std::string port, LineDevice::Line line,
                     std::function<std::string()> lost)
    : connection_(std::move(connection)), port_(std::move(port)), line_(line),
      lost_(std::move(lost)) {}

std::optional<Answer> KeptLease::Ended() {
    pollfd said{connection_.Get(), POLLIN, 0};
    if (poll(&said, 1, 0) != 1 || !(said.revents & POLLIN)) {
        return std::nullopt;
    }
    const std::optional<std::string> text = ReceiveMessage(connection_.Get());
    const std::optional<Answer> answer = text ? DecodeAnswer(*text) : std::nullopt;
    return answer && std::holds_alternative<Said>(*answer) ? answer : std::nullopt;
}

bool KeptLease::End() {
    if (!connection_) {
        return false;
    }
    // Ended by the keeper already, at its limit or by another run's switch: nothing is left to
    // switch off here.
    if (Ended()) {
        connection_.Close();
        return false;
    }
    const timeval patience{EndPatienceSeconds, 0};
    setsockopt(connection_.Get(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    const bool sent = SendMessage(connection_.Get(), LeaseEnd);
    const std::optional<std::string> text = sent ? ReceiveMessage(connection_.Get()) : std::nullopt;
    const std::optional<Answer> answer = text ? DecodeAnswer(*text) : std::nullopt;
    connection_.Close();
    if (!answer) {
        throw std::runtime_error(HoldLostMessage(port_, line_, false));
    }
    // Another run had switched the line since, so it is as that run left it.
    if (std::holds_alternative<Left>(*answer)) {
        return false;
    }
    if (const auto* said = std::get_if<Said>(&*answer)) {
        throw std::runtime_error(said->text);
    }
    if (const auto* failed = std::get_if<Failed>(&*answer)) {
        throw std::runtime_error(
            DeviceFailedMessage(port_, LineName(line_), std::strerror(failed->error)));
    }
    return true;
}

std::string KeptLease::Lost() {
    const std::optional<Answer> ended = Ended();
    connection_.Close();
    return ended ? std::get<Said>(*ended).text : lost_();
}
