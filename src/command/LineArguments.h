#pragma once

#include "linecontrol/LineDevice.h"
#include "linecontrol/PortAccess.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// What rs232tavrel-line was asked to do, read from its arguments, or from a line of its
// standard input, before anything touches a port.

// A usage error: the sentence names what was wrong.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Set: the lines named with no wait between them, in order, each once, changed together where
// the route can; Pulse: its one line on, then off after duration; Sleep: a wait of duration.
struct LineStep {
    enum Kind { Set, Pulse, Sleep };
    Kind kind;
    std::vector<LineDevice::Change> changes = {};
    std::chrono::microseconds duration{0};
};

struct LineArguments {
    enum Kind {
        Help,
        Version,
        List,
        Switch,
        State,
        Script,
        // A port kept open, its lines as they are.
        KeepOpen,
        Release,
        ReleaseAll,
        Watch,
        Wait,
        // A line on while a command runs, or until interrupted: a lease.
        HoldWhile,
        Held,
        // The lines an adapter is given as it is plugged in, or none.
        Preset
    };
    Kind kind = Help;
    bool json = false;
    // For Switch and Script: print when each step was due, made and answered.
    bool timing = false;
    std::string port;
    std::vector<LineStep> steps;
    // What Wait waits for: an input line in a state, for at most limit, as the user wrote it.
    Input input = Input::CTS;
    bool on = false;
    std::chrono::microseconds limit{0};
    std::string limitText;
    // What HoldWhile and Held hold, the command run, and --at-most as given.
    LineDevice::Line line = LineDevice::Line::RTS;
    std::vector<std::string> command;
    std::optional<std::chrono::microseconds> atMost;
    std::string atMostText;
    // What Preset gives: the lines named, or nothing for "none".
    std::optional<std::vector<LineDevice::Change>> preset;
};

// The arguments read once, for every use the run makes of them (CommandGrammar.h): what it is
// asked, or the usage error, said once the run has started.
struct ReadArguments {
    std::optional<LineArguments> asked;
    std::string usageError;
};

// A word as every form reads it: a line's, a state's, a duration's, in any case; a usage error
// where it is none.
std::string Lowered(std::string text);
LineDevice::Line ReadLineWord(const std::string& word);
bool ReadStateWord(const std::string& word);
std::chrono::microseconds ReadDurationWord(const std::string& word);

// Whether a run may reach a port through its UART's registers, and so needs the line broker,
// which only a start before privileges are dropped can give it: a list, whose routes say where
// the broker reaches, and a port that may sit in I/O space (COM 1, ttyS4, a label). Not the help,
// a usage error, release of every port, nor a port whose name says it is another driver's or a
// network port.
bool MayUseRegisters(const ReadArguments& read);
// Whether the run holds a line while a command runs, which is then given what a shell would
// give it.
bool RunsCommand(const ReadArguments& read);
// The route to the registers for this run: the broker that launch starts, where the run may use
// them; else a refusal, and nothing started.
std::unique_ptr<PortAccess>
RegistersFor(const ReadArguments& read, const std::function<std::unique_ptr<PortAccess>()>& launch);
// Steps as the command line gives them: "dtr off rts on 100ms dtr on rts off", "rts pulse 1s".
std::vector<LineStep> ParseSteps(const std::vector<std::string>& words);
// One line of standard input: steps as above, or "sleep 2s".
std::vector<LineStep> ParseScriptLine(const std::string& text);
