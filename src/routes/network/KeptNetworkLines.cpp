#include "KeptNetworkLines.h"

#include "Refusals.h"

#include <stdexcept>
#include <unistd.h>

using namespace KeeperProtocol;

namespace {

std::optional<InputLines> InputsOf(const Answer& answer) {
    if (!answer.lines[3] || !answer.lines[4] || !answer.lines[5] || !answer.lines[6]) {
        return std::nullopt;
    }
    return InputLines{*answer.lines[3], *answer.lines[4], *answer.lines[5], *answer.lines[6]};
}

} // namespace

KeptNetworkLines::KeptNetworkLines(NetworkAddress address, KeeperLink* keeper,
                                   NetworkLines::Connector connect)
    : address_(std::move(address)), keeper_(keeper), connect_(std::move(connect)) {}

void KeptNetworkLines::Switch(Line line, bool on) {
    if (const std::optional<Answer> answer =
            Ask({Request::Switch, address_.Text(), static_cast<int>(line), 0, on})) {
        return;
    }
    Own().Switch(line, on);
}

NetworkLines::Lines KeptNetworkLines::Read() {
    if (const std::optional<Answer> answer = Ask({Request::Read, address_.Text()})) {
        return {answer->lines[0], answer->lines[1], answer->lines[2], InputsOf(*answer)};
    }
    return Own().Read();
}

std::optional<Answer> KeptNetworkLines::Peek() {
    if (own_) {
        own_->Take();
        return std::nullopt;
    }
    return Ask({Request::Peek, address_.Text()});
}

std::optional<InputLines> KeptNetworkLines::Reported() {
    const std::optional<Answer> answer = Peek();
    if (own_) {
        return own_->Reported();
    }
    return answer && answer->kind == Answer::Lines ? InputsOf(*answer) : std::nullopt;
}

bool KeptNetworkLines::Held() {
    const std::optional<Answer> answer = Peek();
    return own_ ? own_->Descriptor() >= 0 : answer && answer->kind == Answer::Lines;
}

InputLines KeptNetworkLines::Inputs() {
    if (const std::optional<InputLines> reported = Reported()) {
        return *reported;
    }
    if (own_ || !keeper_) {
        return Own().Inputs();
    }
    if (const std::optional<InputLines> read = Read().inputs) {
        return *read;
    }
    throw std::runtime_error(NetworkInputsUnknownMessage(address_.Where()));
}

// A keeper's refusal to do what was asked is said; a keeper that cannot be had, or whose answer
// is not one to this request, leaves the work to this object's own connection.
std::optional<Answer> KeptNetworkLines::Ask(const Request& request) {
    if (own_ || !keeper_) {
        return std::nullopt;
    }
    const std::optional<KeeperLink::Reply> reply = keeper_->Ask(request);
    if (!reply) {
        return std::nullopt;
    }
    if (reply->fd >= 0) {
        close(reply->fd);
    }
    switch (reply->answer.kind) {
    case Answer::Said:
        throw std::runtime_error(reply->answer.said);
    case Answer::Done:
    case Answer::Lines:
        return reply->answer;
    case Answer::NotKept:
        if (request.kind == Request::Peek) {
            return reply->answer;
        }
        break;
    case Answer::Kept:
    case Answer::Failed:
    case Answer::Refused:
        break;
    }
    return std::nullopt;
}

NetworkLines& KeptNetworkLines::Own() {
    if (!own_) {
        own_ = std::make_unique<NetworkLines>(address_, connect_);
    }
    return *own_;
}
