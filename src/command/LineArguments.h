#pragma once

#include "linecontrol/LineDevice.h"
#include "linecontrol/PortAccess.h"
#include "linecontrol/StepGrammar.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// What rs232tavrel-line was asked to do, read from its arguments before anything touches a port.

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
        Preset,
        // A named sequence's steps, as Switch makes steps; and the sequences there are.
        Run,
        Sequences
    };
    Kind kind = Help;
    bool json = false;
    // For Switch, Script and Run: print when each step was due, made and answered.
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
    // The sequence Run makes.
    std::string sequence;
};

// The arguments read once, for every use the run makes of them (CommandGrammar.h): what it is
// asked, or the usage error, said once the run has started.
struct ReadArguments {
    std::optional<LineArguments> asked;
    std::string usageError;
};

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
