#include "routes/network/TelnetComPort.h"

namespace TelnetComPort {

namespace {

constexpr std::uint8_t Iac = 255, Sb = 250, Se = 240;
// The client's commands; the server answers each with the same plus 100.
constexpr std::uint8_t SetControlCommand = 5, SetModemStateMask = 11;
constexpr std::uint8_t ServerOffset = 100;
constexpr std::uint8_t NotifyModemState = 7;

std::string Bytes(std::initializer_list<std::uint8_t> bytes) {
    std::string text;
    for (const std::uint8_t byte : bytes) {
        text += static_cast<char>(byte);
    }
    return text;
}

} // namespace

std::string Offer() {
    return Bytes({Iac, Will, Option});
}

std::string SetControl(Control value) {
    return Bytes({Iac, Sb, Option, SetControlCommand, static_cast<std::uint8_t>(value), Iac, Se});
}

// Every bit of the modem state: 255, doubled as Telnet sends its IAC value within a
// subnegotiation.
std::string ReportInputs() {
    return Bytes({Iac, Sb, Option, SetModemStateMask, Iac, Iac, Iac, Se});
}

std::string Refuse(std::uint8_t verb, std::uint8_t option) {
    return Bytes({Iac, verb == Will || verb == Wont ? Dont : Wont, option});
}

void Reader::Feed(std::string_view bytes, std::vector<Event>& events) {
    for (const char c : bytes) {
        const auto byte = static_cast<std::uint8_t>(c);
        switch (state_) {
        case State::Data:
            if (byte == Iac) {
                state_ = State::Command;
            }
            break;
        case State::Command:
            Command(byte);
            break;
        case State::Verb:
            events.push_back({Event::Negotiation, verb_, byte});
            state_ = State::Data;
            break;
        case State::Sub:
            if (byte == Iac) {
                state_ = State::SubCommand;
            } else {
                if (subLength_ < sub_.size()) {
                    sub_[subLength_] = byte;
                }
                ++subLength_;
            }
            break;
        case State::SubCommand:
            if (byte == Iac) {
                if (subLength_ < sub_.size()) {
                    sub_[subLength_] = byte;
                }
                ++subLength_;
                state_ = State::Sub;
            } else {
                // SE ends it; any other command ends it too, cut short, and is taken as one
                // outside it.
                if (byte == Se) {
                    EndSubnegotiation(events);
                    state_ = State::Data;
                } else {
                    Command(byte);
                }
            }
            break;
        }
    }
}

void Reader::Command(std::uint8_t byte) {
    if (byte == Sb) {
        subLength_ = 0;
        state_ = State::Sub;
    } else if (byte >= Will && byte != Iac) {
        verb_ = byte;
        state_ = State::Verb;
    } else {
        // A doubled IAC is the port's data; any other command is a lone byte.
        state_ = State::Data;
    }
}

void Reader::EndSubnegotiation(std::vector<Event>& events) {
    if (subLength_ < 2 || sub_[0] != Option) {
        return;
    }
    const std::uint8_t command = sub_[1];
    if (command != SetControlCommand + ServerOffset && command != NotifyModemState + ServerOffset) {
        return;
    }
    if (subLength_ != 3) {
        events.push_back({Event::Malformed, command});
        return;
    }
    events.push_back(
        {command == SetControlCommand + ServerOffset ? Event::ControlAnswer : Event::ModemState,
         sub_[2]});
}

} // namespace TelnetComPort
