/*
 * Carries out each request on a network port's lines either through the keeper's link or through a
 * NetworkLines connection of its own. Ask is the gate for everything but leases: an empty result
 * sends the caller to Own(), while a keeper that answers with a refusal mostly ends in an
 * exception. Once own_ exists it is never let go, so later requests bypass the keeper. held_
 * remembers whether the keeper was last known to hold the connection, and counts only while own_
 * is null.
 */
#include "routes/network/KeptNetworkLines.h"

#include "linecontrol/Messages.h"
#include "routes/keeper/KeptLease.h"

#include <stdexcept>

using namespace KeeperProtocol;

// text_ is built from address_, so address_ must stay declared before it. keeper is not owned and
// may be null; every switch and read then uses this object's own connection.
KeptNetworkLines::KeptNetworkLines(NetworkAddress address, KeeperLink* keeper,
                                   NetworkLines::Connector connect)
    : address_(std::move(address)), text_(address_.Text()), keeper_(keeper),
      connect_(std::move(connect)) {}

std::vector<std::string> KeptNetworkLines::ReadNotes(const LineStates& lines) const {
    std::vector<std::string> notes;
    // Set when the server left state questions unanswered, so the values are those last set. Both
    // notes can apply to one reading.
    if (lines.asSet) {
        notes.push_back(NetworkUnreportedMessage(address_.Where()));
    }
    if (!lines.Inputs()) {
        notes.push_back(NetworkInputsUnknownMessage(address_.Where()));
    }
    return notes;
}

void KeptNetworkLines::Switch(Line line, bool on) {
    if (const std::optional<Answer> answer = Ask(KeeperProtocol::Switch{text_, line, on})) {
        return;
    }
    Own().Switch(line, on);
}

void KeptNetworkLines::SwitchTogether(Change first, Change second) {
    if (const std::optional<Answer> answer =
            Ask(KeeperProtocol::Switch{text_, first.line, first.on, second})) {
        // Refused gets this far only for a request whose VersionFor is above 1; otherwise Ask has
        // already thrown.
        if (As<Refused>(answer)) {
            // A keeper of an earlier version, started before an upgrade: asked one at a time.
            Switch(first.line, first.on);
            // Reached only if the first switch succeeded; if this one throws, the first line stays
            // switched.
            Switch(second.line, second.on);
        }
        return;
    }
    Own().SwitchTogether(first, second);
}

std::unique_ptr<LineLease> KeptNetworkLines::HoldOn(Line line,
                                                    const std::optional<HoldLimit>& limit) {
    // Leases do not pass through Ask, so own_ and a null keeper are checked here, and the answer
    // is sorted out below.
    std::optional<KeeperLink::Leased> leased =
        own_ || !keeper_ ? std::nullopt : keeper_->Lease(KeeperProtocol::Hold{text_, line, limit});
    if (!leased) {
        throw std::runtime_error(HoldNeedsKeeperMessage(text_, line));
    }
    if (const auto* said = std::get_if<Said>(&leased->answer)) {
        throw std::runtime_error(said->text);
    }
    if (!std::holds_alternative<Done>(leased->answer)) {
        throw std::runtime_error(KeeperRefusedMessage());
    }
    held_ = true;
    // The lambda reads text_ through this, so the object must still exist whenever it is called.
    return std::make_unique<KeptLease>(std::move(leased->connection), text_, line, [this, line] {
        return HoldLostMessage(text_, line, false);
    });
}

// Where no keeper holds the connection, or it cannot lease, switched on here instead.
std::unique_ptr<LineLease> KeptNetworkLines::PulseOn(Line line, std::chrono::microseconds length) {
    std::optional<KeeperLink::Leased> leased =
        own_ || !keeper_ ? std::nullopt
                         : keeper_->Lease(KeeperProtocol::Hold{text_, line, PulseLimit(length)});
    if (leased && std::holds_alternative<Said>(leased->answer)) {
        throw std::runtime_error(std::get<Said>(leased->answer).text);
    }
    // Unlike in HoldOn, an answer that is neither Done nor Said is no error here.
    if (!leased || !std::holds_alternative<Done>(leased->answer)) {
        return LineDevice::PulseOn(line, length);
    }
    held_ = true;
    return std::make_unique<KeptLease>(std::move(leased->connection), text_, line, [this, line] {
        return HoldLostMessage(text_, line, false);
    });
}

LineStates KeptNetworkLines::Read() {
    if (const std::optional<Answer> answer = Ask(KeeperProtocol::Read{text_})) {
        const Lines* known = As<Lines>(answer);
        // An answer without lines, such as Done, gives a default LineStates.
        return known ? known->lines : LineStates{};
    }
    return Own().Read();
}

// Empty both where own_ is in use and where no keeper can be had, so callers tell the two apart by
// own_. Reading the reports first also notices a closed stream, which keeps the descriptor test in
// Kept current.
std::optional<Answer> KeptNetworkLines::KeeperWord() {
    if (own_) {
        own_->ReadReports();
        return std::nullopt;
    }
    return Ask(KeeperProtocol::Peek{text_});
}

std::optional<InputLines> KeptNetworkLines::Reported() {
    const std::optional<Answer> answer = KeeperWord();
    if (own_) {
        return own_->Reported();
    }
    const Lines* known = As<Lines>(answer);
    // NotKept carries no lines, so it clears held_ here.
    held_ = known != nullptr;
    return known ? known->lines.Inputs() : std::nullopt;
}

bool KeptNetworkLines::Holds() {
    std::optional<Answer> answer;
    try {
        answer = KeeperWord();
    } catch (const std::runtime_error&) {
        // Not known to be held: the next switch says what is wrong.
    }
    // After an exception answer is still empty, so held_ turns false. With own_ it is false too,
    // but Kept then looks at the descriptor instead.
    held_ = As<Lines>(answer) != nullptr;
    return Kept();
}

bool KeptNetworkLines::Kept() const {
    return own_ ? own_->Descriptor() >= 0 : held_;
}

std::optional<LineStates> KeptNetworkLines::Peek() {
    // Without this test, Read on a dropped connection of this object's own would connect again,
    // and connecting puts RTS and DTR to off.
    if (!Holds()) {
        return std::nullopt;
    }
    return Read();
}

InputLines KeptNetworkLines::Inputs() {
    if (const std::optional<InputLines> reported = Reported()) {
        return *reported;
    }
    // No report is known yet, so the connection is asked for; a keeper's answer that still has no
    // inputs ends in the exception below.
    const std::optional<Answer> answer = Ask(KeeperProtocol::Follow{text_});
    if (!answer) {
        return Own().Inputs();
    }
    if (const Lines* known = As<Lines>(answer); known && known->lines.Inputs()) {
        return *known->lines.Inputs();
    }
    throw std::runtime_error(NetworkInputsUnknownMessage(address_.Where()));
}

void KeptNetworkLines::Connect() {
    if (!Ask(KeeperProtocol::Follow{text_})) {
        Own().Follow();
    }
}

// A keeper's refusal to do what was asked is said, as is an answer that is not one to this
// request; only where no keeper can be had is the work left to this object's own connection.
std::optional<Answer> KeptNetworkLines::Ask(const Request& request) {
    if (own_ || !keeper_) {
        return std::nullopt;
    }
    const std::optional<KeeperLink::Reply> reply = keeper_->Ask(request);
    if (!reply) {
        return std::nullopt;
    }
    if (const auto* said = reply->As<Said>()) {
        throw std::runtime_error(said->text);
    }
    if (reply->As<Done>() || reply->As<Lines>()) {
        held_ = true;
        return reply->answer;
    }
    // NotKept is an answer only to Peek; to another request it falls through to the exception at
    // the end.
    if (reply->As<NotKept>() && std::holds_alternative<KeeperProtocol::Peek>(request)) {
        return reply->answer;
    }
    // A keeper whose version cannot say it, as the caller then asks otherwise.
    if (reply->As<Refused>() && VersionFor(request) > 1) {
        return reply->answer;
    }
    // A keeper runs, and may hold the connection: so none is made here.
    throw std::runtime_error(KeeperRefusedMessage());
}

// Stored as well as passed on, so that a connection made later by Own() gets the same limit. With
// a patience of 3000 ms and a time 200 ms ahead, a request there ends after 200 ms.
void KeptNetworkLines::AnswerBy(std::chrono::steady_clock::time_point by) {
    by_ = by;
    if (own_) {
        own_->AnswerBy(by_);
    }
}

// Creating the object opens nothing; its first request connects.
NetworkLines& KeptNetworkLines::Own() {
    if (!own_) {
        own_ = std::make_unique<NetworkLines>(address_, connect_);
        own_->AnswerBy(by_);
    }
    return *own_;
}
