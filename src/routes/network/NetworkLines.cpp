#include "routes/network/NetworkLines.h"

#include "linecontrol/LineWords.h"
#include "linecontrol/Messages.h"
#include "linecontrol/PollUntil.h"
#include "linecontrol/SerialPorts.h"

#include <algorithm>
#include <stdexcept>

using TelnetComPort::Control;
using TelnetComPort::Event;
using Clock = std::chrono::steady_clock;

namespace {

// More answers than any one request waits for are never kept: the oldest go.
constexpr std::size_t KeptAnswers = 16;
// How long a server that sends no report of the inputs is given to open its device.
constexpr std::chrono::milliseconds DeviceOpening{500};
// How long a server is given to answer a question about a line's state, which some never do.
constexpr std::chrono::milliseconds StateQuestion{500};

// The first of the three values of a line's kind: ask, on, off.
int Kind(std::uint8_t value) {
    return value >= 4 && value <= 12 ? (value - 4) / 3 : -1;
}

Control On(LineDevice::Line line) {
    switch (line) {
    case LineDevice::Line::TxD:
        return Control::BreakOn;
    case LineDevice::Line::RTS:
        return Control::RtsOn;
    case LineDevice::Line::DTR:
        break;
    }
    return Control::DtrOn;
}

Control Off(LineDevice::Line line) {
    return static_cast<Control>(static_cast<std::uint8_t>(On(line)) + 1);
}

Control Ask(LineDevice::Line line) {
    return static_cast<Control>(static_cast<std::uint8_t>(On(line)) - 1);
}

std::string Doing(LineDevice::Line line, bool on) {
    return std::string("to turn ") + LineName(line) + (on ? " on" : " off");
}

} // namespace

NetworkLines::NetworkLines(NetworkAddress address, Connector connect,
                           std::chrono::milliseconds patience)
    : address_(std::move(address)), text_(address_.Text()), connect_(std::move(connect)),
      patience_(patience) {}

Clock::time_point NetworkLines::Deadline() {
    const auto now = Clock::now();
    told_ = patience_;
    if (by_ && *by_ < now + patience_) {
        told_ =
            std::chrono::ceil<std::chrono::milliseconds>(std::max(*by_ - now, Clock::duration()));
        return *by_;
    }
    return now + patience_;
}

void NetworkLines::Switch(Line line, bool on) {
    const auto deadline = Deadline();
    Connect(deadline, {line});
    Set(line, on, deadline);
}

// Both asked for before either answer is awaited, so that the two reach the port within one
// round trip of each other, not one after the other's answer.
void NetworkLines::SwitchTogether(Change first, Change second) {
    const auto deadline = Deadline();
    Connect(deadline, {first.line, second.line});
    Put(first.line, first.on);
    Put(second.line, second.on);
    Confirm(first.line, first.on, deadline);
    Confirm(second.line, second.on, deadline);
}

// A server need not know whether TxD is held in break, and some answer "on" to every break
// request: so the answer to one is taken as its acknowledgement alone, and TxD's state is what
// this connection last set. Some answer every SET-CONTROL with a value of no line's, as their
// flow control: that answer to the one outstanding is its acknowledgement, and the lines are
// then as this connection set them, as with a server that leaves questions unanswered.
void NetworkLines::Set(Line line, bool on, Clock::time_point deadline) {
    Put(line, on);
    Confirm(line, on, deadline);
}

void NetworkLines::Put(Line line, bool on) {
    Send(TelnetComPort::SetControl(on ? On(line) : Off(line)), Doing(line, on));
}

void NetworkLines::Confirm(Line line, bool on, Clock::time_point deadline) {
    const Control wanted = on ? On(line) : Off(line);
    const int kind = Kind(static_cast<std::uint8_t>(wanted));
    std::optional<Control> answer;
    bool acknowledged = false;
    // An answer to a question given up on may still come, and says the line's state before this
    // switch: while one is owed, an answer other than the one wanted is taken for it.
    Await(
        [&] {
            while ((answer = Answer(wanted))) {
                if (line == Line::TxD || *answer == wanted || owed_[kind] == 0) {
                    return true;
                }
                --owed_[kind];
            }
            acknowledged = AnswerOfNoLine();
            return acknowledged;
        },
        Doing(line, on), deadline);
    if (acknowledged) {
        unreported_ = true;
    }
    if (line == Line::TxD) {
        txd_ = on;
        return;
    }
    if (acknowledged) {
        (line == Line::RTS ? rts_ : dtr_) = on;
        return;
    }
    if (*answer == wanted) {
        (line == Line::RTS ? rts_ : dtr_) = on;
        return;
    }
    if (*answer == (on ? Off(line) : On(line))) {
        throw std::runtime_error(NetworkRefusedMessage(address_.Where(), line, on));
    }
    stream_.reset();
    throw std::runtime_error(NetworkGarbledMessage(address_.Where()));
}

InputLines NetworkLines::Inputs() {
    const auto deadline = Deadline();
    Connect(deadline, {});
    Await([this] { return reported_.has_value(); }, "for the state of the input lines", deadline);
    return *reported_;
}

// A server that leaves a question unanswered is not asked again on this connection: the lines
// are then as this connection set them.
LineStates NetworkLines::Read() {
    const auto deadline = Deadline();
    Connect(deadline, {});
    LineStates lines;
    lines.txd = txd_;
    const std::pair<Line, std::optional<bool>*> asked[] = {{Line::RTS, &lines.rts},
                                                           {Line::DTR, &lines.dtr}};
    for (const auto& [line, state] : asked) {
        const std::optional<bool>& set = line == Line::RTS ? rts_ : dtr_;
        if (unreported_) {
            *state = set;
            continue;
        }
        const Control question = Ask(line);
        Send(TelnetComPort::SetControl(question),
             std::string("for the state of ") + LineName(line));
        std::optional<Control> answer;
        if (!AwaitUntil([&] { return (answer = Answer(question)).has_value(); },
                        std::min(deadline, Clock::now() + StateQuestion))) {
            unreported_ = true;
            ++owed_[Kind(static_cast<std::uint8_t>(question))];
            *state = set;
        } else if (*answer == On(line) || *answer == Off(line)) {
            *state = *answer == On(line);
        }
    }
    ReadReports();
    lines.SetInputs(reported_);
    lines.asSet = unreported_;
    return lines;
}

std::optional<InputLines> NetworkLines::Follow() {
    Connect(Deadline(), {});
    ReadReports();
    return reported_;
}

bool NetworkLines::ReadReports() {
    if (!stream_) {
        return false;
    }
    // A server that never stops sending is read a bounded amount at a time, so that every wait
    // still ends at its time.
    for (int reads = 0; reads < 16; ++reads) {
        const std::optional<std::string> bytes = stream_->Receive();
        if (!bytes) {
            stream_.reset();
            return false;
        }
        if (bytes->empty()) {
            return true;
        }
        std::vector<Event> events;
        reader_.Feed(*bytes, events);
        for (const Event& event : events) {
            Handle(event);
        }
    }
    return true;
}

// The option is offered and its acceptance waited for; then the server is asked to report the
// inputs. A server asking for options of its own is told no to each, once.
//
// A server opens its device as a client connects, which raises DTR and RTS at the speed it sets;
// so, once its first report says the device is open, each is put back to off, but the one about
// to be switched: off is the side that keys nothing. A server that sends no report is given a
// moment for its open.
void NetworkLines::Connect(Clock::time_point deadline, const std::vector<Line>& switching) {
    if (stream_) {
        return;
    }
    txd_.reset();
    rts_.reset();
    dtr_.reset();
    unreported_ = false;
    owed_ = {};
    reader_ = {};
    agreed_.reset();
    refused_.reset();
    answers_.clear();
    reported_.reset();
    garbled_ = false;
    stream_ = connect_(address_, deadline);
    const std::string doing = "to let its port's lines be switched";
    Send(TelnetComPort::Offer(), doing);
    Await([this] { return agreed_.has_value(); }, doing, deadline);
    if (!*agreed_) {
        stream_.reset();
        throw std::runtime_error(NetworkNoControlMessage(address_.Where()));
    }
    Send(TelnetComPort::ReportInputs(), doing);
    // Half of what time is left at most, so that the put-back has the rest.
    const auto now = Clock::now();
    const auto opened = now + std::min<Clock::duration>(DeviceOpening, (deadline - now) / 2);
    while (Clock::now() < opened) {
        if (!ReadReports()) {
            Dropped();
        }
        if (reported_) {
            break;
        }
        pollfd waiting{stream_->Descriptor(), POLLIN, 0};
        PollUntil({&waiting, 1}, opened);
    }
    for (const Line line : {Line::RTS, Line::DTR}) {
        if (std::find(switching.begin(), switching.end(), line) == switching.end()) {
            Set(line, false, deadline);
        }
    }
}

void NetworkLines::Send(const std::string& bytes, const std::string& doing) {
    if (!stream_) {
        Dropped();
    }
    if (!stream_->Send(bytes)) {
        ReadReports();
        if (!stream_) {
            Dropped();
        }
        stream_.reset();
        throw std::runtime_error(NetworkSilentMessage(address_.Where(), doing, told_));
    }
}

void NetworkLines::Await(const std::function<bool()>& done, const std::string& doing,
                         Clock::time_point deadline) {
    if (!AwaitUntil(done, deadline)) {
        // An answer may yet come, late, and be taken for the next one's: so the connection
        // goes, and the next request makes another.
        stream_.reset();
        throw std::runtime_error(NetworkSilentMessage(address_.Where(), doing, told_));
    }
}

bool NetworkLines::AwaitUntil(const std::function<bool()>& done, Clock::time_point until) {
    for (;;) {
        if (!ReadReports()) {
            Dropped();
        }
        if (garbled_) {
            stream_.reset();
            throw std::runtime_error(NetworkGarbledMessage(address_.Where()));
        }
        if (done()) {
            return true;
        }
        if (Clock::now() >= until) {
            return false;
        }
        pollfd waiting{stream_->Descriptor(), POLLIN, 0};
        PollUntil({&waiting, 1}, until);
    }
}

void NetworkLines::Handle(const Event& event) {
    using namespace TelnetComPort;
    switch (event.kind) {
    case Event::Negotiation:
        if (event.option == TelnetComPort::Option &&
            (event.value == TelnetComPort::Do || event.value == TelnetComPort::Dont)) {
            agreed_ = event.value == TelnetComPort::Do;
        } else if (event.value == Will || event.value == TelnetComPort::Do) {
            const std::size_t index = (event.value == Will ? 0 : 256) + event.option;
            if (!refused_[index]) {
                refused_[index] = true;
                stream_->Send(Refuse(event.value, event.option));
            }
        }
        break;
    case Event::ControlAnswer:
        if (answers_.size() == KeptAnswers) {
            answers_.erase(answers_.begin());
        }
        answers_.push_back(event.value);
        break;
    case Event::ModemState:
        reported_ = InputLines::OfModemStatus(event.value);
        break;
    case Event::Malformed:
        garbled_ = true;
        break;
    }
}

std::optional<Control> NetworkLines::Answer(Control control) {
    const int kind = Kind(static_cast<std::uint8_t>(control));
    const auto found = std::find_if(answers_.begin(), answers_.end(),
                                    [&](std::uint8_t value) { return Kind(value) == kind; });
    if (found == answers_.end()) {
        return std::nullopt;
    }
    const auto value = static_cast<Control>(*found);
    answers_.erase(answers_.begin(), found + 1);
    return value;
}

bool NetworkLines::AnswerOfNoLine() {
    const auto found = std::find_if(answers_.begin(), answers_.end(),
                                    [](std::uint8_t value) { return Kind(value) < 0; });
    if (found == answers_.end()) {
        return false;
    }
    answers_.erase(answers_.begin(), found + 1);
    return true;
}

void NetworkLines::Dropped() {
    stream_.reset();
    throw std::runtime_error(NetworkDroppedMessage(address_.Where()));
}
