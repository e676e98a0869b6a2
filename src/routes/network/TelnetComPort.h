#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The Telnet COM port option, as a network serial server speaks it: what this program sends to
// switch and ask for the output lines and to hear of the inputs, and a reader of whatever the
// server sends back. The reader keeps only a few bytes of state, whatever it is fed, and drops
// the port's data, which this program never reads.
namespace TelnetComPort {

inline constexpr std::uint8_t Option = 44;

// SET-CONTROL's values for the lines this program switches; the server answers each with the
// line's state as it now is (the "on" or "off" value).
enum class Control : std::uint8_t {
    AskBreak = 4,
    BreakOn = 5,
    BreakOff = 6,
    AskDtr = 7,
    DtrOn = 8,
    DtrOff = 9,
    AskRts = 10,
    RtsOn = 11,
    RtsOff = 12,
};

// The client's offer to speak the option; a server that takes it answers DO.
std::string Offer();
// SET-CONTROL with one value.
std::string SetControl(Control value);
// Asks the server to report every change of the inputs, and, as servers do, their state now.
std::string ReportInputs();
// The refusal of an option the server offers or asks for, other than this one.
std::string Refuse(std::uint8_t verb, std::uint8_t option);

// Telnet's verbs.
inline constexpr std::uint8_t Will = 251, Wont = 252, Do = 253, Dont = 254;

struct Event {
    enum Kind {
        // A negotiation: value is the verb, option the option.
        Negotiation,
        // The answer to a SET-CONTROL: value.
        ControlAnswer,
        // NOTIFY-MODEMSTATE: value as a UART's modem status register holds it.
        ModemState,
        // A COM port option's message of the wrong length.
        Malformed,
    };
    Kind kind;
    std::uint8_t value = 0;
    std::uint8_t option = Option;
    bool operator==(const Event&) const = default;
};

class Reader {
  public:
    // Appends what the bytes complete to events; what they leave unfinished waits for the next.
    void Feed(std::string_view bytes, std::vector<Event>& events);

  private:
    // The byte after an IAC.
    void Command(std::uint8_t byte);
    void EndSubnegotiation(std::vector<Event>& events);

    enum class State { Data, Command, Verb, Sub, SubCommand };
    State state_ = State::Data;
    std::uint8_t verb_ = 0;
    // A subnegotiation's first bytes: the COM port option's are at most a few long; longer ones,
    // of this option or another, are counted and dropped.
    std::array<std::uint8_t, 8> sub_{};
    std::size_t subLength_ = 0;
};

} // namespace TelnetComPort
