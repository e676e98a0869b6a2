#include "command/LineArguments.h"

#include "linecontrol/Durations.h"
#include "linecontrol/LineWords.h"
#include "linecontrol/NetworkPorts.h"
#include "linecontrol/PortRefusal.h"
#include "linecontrol/Words.h"

#include <algorithm>
#include <cctype>
#include <charconv>

using Line = LineDevice::Line;

namespace {

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

Line ParseLine(const std::string& text) {
    if (const std::optional<Line> line = LineNamed(Lower(text))) {
        return *line;
    }
    throw UsageError("unknown line \"" + text + "\": use txd, rts or dtr");
}

bool ParseState(const std::string& text) {
    if (const std::optional<bool> on = StateNamed(Lower(text))) {
        return *on;
    }
    throw UsageError("unknown state \"" + text + "\": use on or off");
}

// A duration as every setting reads one; what cannot be read is a usage error.
std::chrono::microseconds Duration(const std::string& text) {
    try {
        return ParseDuration(text);
    } catch (const DurationError& error) {
        throw UsageError(error.what());
    }
}

bool StartsDuration(const std::string& word) {
    return !word.empty() && (std::isdigit(static_cast<unsigned char>(word[0])) || word[0] == '.');
}

// LINE STATE, LINE pulse DURATION or DURATION, from words[at], joined to the steps; returns how
// many words it took.
std::size_t ParseLineStep(const std::vector<std::string>& words, std::size_t at,
                          std::vector<LineStep>& steps) {
    if (StartsDuration(words[at])) {
        steps.push_back({LineStep::Sleep, {}, Duration(words[at])});
        return 1;
    }
    const Line line = ParseLine(words[at]);
    if (at + 1 >= words.size()) {
        throw UsageError("no state after \"" + words[at] + "\": use on, off or pulse DURATION");
    }
    if (Lower(words[at + 1]) == "pulse") {
        if (at + 2 >= words.size()) {
            throw UsageError("no duration after \"pulse\": give one like 100ms or 1.5s");
        }
        steps.push_back({LineStep::Pulse, {{line, true}}, Duration(words[at + 2])});
        return 3;
    }
    const LineDevice::Change change{line, ParseState(words[at + 1])};
    if (steps.empty() || steps.back().kind != LineStep::Set) {
        steps.push_back({LineStep::Set, {change}});
        return 2;
    }
    std::vector<LineDevice::Change>& together = steps.back().changes;
    if (std::any_of(together.begin(), together.end(),
                    [&](const LineDevice::Change& named) { return named.line == line; })) {
        throw UsageError("\"" + words[at] +
                         "\" is named twice with no wait between: put a duration between them, "
                         "like 100ms");
    }
    together.push_back(change);
    return 2;
}

} // namespace

LineArguments ParseLineArguments(const std::vector<std::string>& given) {
    LineArguments parsed;
    std::vector<std::string> words = given;
    // Anywhere among the words, for steps alone, but never among those of a command to run; and
    // with it, --json for its form.
    const auto taken = [&words](const std::string& option) {
        const auto end = std::find(words.begin(), words.end(), "while");
        const auto kept = std::remove(words.begin(), end, option);
        const bool found = kept != end;
        words.erase(kept, end);
        return found;
    };
    if (words.size() > 1 && taken("--timing")) {
        parsed.timing = true;
        parsed.json = taken("--json");
        if (words.size() < 2 || words[0].starts_with("-") || words[0] == "list" ||
            words[0] == "release") {
            throw UsageError("--timing goes with steps: PORT --timing LINE STATE ... or PORT "
                             "--timing -");
        }
    }
    if (words.empty()) {
        throw UsageError("no port given");
    }
    if (words[0] == "--help" || words[0] == "-h") {
        return parsed;
    }
    if (words[0] == "--version") {
        parsed.form = LineArguments::Version;
        return parsed;
    }
    if (words[0] == "list") {
        parsed.form = LineArguments::List;
        if (words.size() == 2 && words[1] == "--json") {
            parsed.json = true;
        } else if (words.size() > 1) {
            throw UsageError("unknown argument \"" + words[1] + "\" after list");
        }
        return parsed;
    }
    if (words[0] == "release") {
        if (words.size() > 1) {
            throw UsageError("unknown argument \"" + words[1] + "\" after release");
        }
        parsed.form = LineArguments::ReleaseAll;
        return parsed;
    }
    if (words[0].starts_with("-")) {
        throw UsageError("unknown option \"" + words[0] + "\"");
    }
    parsed.port = words[0];
    if (words.size() == 1 || (words.size() == 2 && words[1] == "--json")) {
        parsed.form = LineArguments::State;
        parsed.json = words.size() == 2;
        return parsed;
    }
    if (words.size() == 2 && words[1] == "-") {
        parsed.form = LineArguments::Script;
        return parsed;
    }
    const auto noTiming = [&parsed](const char* form) {
        if (parsed.timing) {
            throw UsageError(std::string("--timing goes with steps, not with ") + form);
        }
    };
    if (words.size() == 2 && Lower(words[1]) == "hold") {
        noTiming("hold");
        parsed.form = LineArguments::Hold;
        return parsed;
    }
    if (Lower(words[1]) == "watch") {
        noTiming("watch");
        parsed.form = LineArguments::Watch;
        if (words.size() == 3 && words[2] == "--json") {
            parsed.json = true;
        } else if (words.size() > 2) {
            throw UsageError("unknown argument \"" + words[2] + "\" after watch");
        }
        return parsed;
    }
    if (Lower(words[1]) == "wait") {
        noTiming("wait");
        if (words.size() != 5) {
            throw UsageError("wait takes an input, a state and a limit, like wait dsr on 5s");
        }
        const std::optional<Input> input = InputNamed(Lower(words[2]));
        if (!input) {
            throw UsageError("unknown input \"" + words[2] + "\": use cts, dsr, dcd or ri");
        }
        parsed.form = LineArguments::Wait;
        parsed.input = *input;
        parsed.on = ParseState(words[3]);
        parsed.limit = Duration(words[4]);
        parsed.limitText = words[4];
        return parsed;
    }
    // LINE on while COMMAND..., or LINE held; --at-most DURATION before the command.
    const auto whileAt = std::find(words.begin() + 1, words.end(), "while");
    if (const auto atMost = std::find(words.begin() + 1, whileAt, "--at-most"); atMost != whileAt) {
        if (atMost + 1 == whileAt) {
            throw UsageError("no duration after \"--at-most\": give one like 30s or 3m");
        }
        parsed.atMost = Duration(*(atMost + 1));
        parsed.atMostText = *(atMost + 1);
        words.erase(atMost, atMost + 2);
    }
    if (words.size() == 3 && Lower(words[2]) == "held") {
        noTiming("held");
        parsed.form = LineArguments::Held;
        parsed.line = ParseLine(words[1]);
        return parsed;
    }
    if (words.size() >= 4 && Lower(words[3]) == "while") {
        noTiming("while");
        parsed.line = ParseLine(words[1]);
        if (Lower(words[2]) != "on") {
            throw UsageError("a line is held on, not \"" + words[2] +
                             "\": use PORT LINE on while COMMAND");
        }
        if (words.size() == 4) {
            throw UsageError("no command after \"while\": give the one to run, like while sleep 5");
        }
        parsed.form = LineArguments::HoldWhile;
        parsed.command.assign(words.begin() + 4, words.end());
        return parsed;
    }
    if (parsed.atMost) {
        throw UsageError("--at-most goes with a held line: PORT LINE held or PORT LINE on while "
                         "COMMAND");
    }
    if (words.size() == 2 && Lower(words[1]) == "release") {
        noTiming("release");
        parsed.form = LineArguments::Release;
        return parsed;
    }
    if (Lower(words[1]) == "preset") {
        noTiming("preset");
        parsed.form = LineArguments::Preset;
        if (words.size() == 3 && Lower(words[2]) == "none") {
            return parsed;
        }
        if (words.size() == 2 || words.size() % 2 != 0) {
            throw UsageError("preset takes lines and their states, like preset rts off dtr on, or "
                             "none");
        }
        std::vector<LineDevice::Change> lines;
        for (std::size_t at = 2; at < words.size(); at += 2) {
            const LineDevice::Line line = ParseLine(words[at]);
            if (std::any_of(lines.begin(), lines.end(),
                            [&](const LineDevice::Change& given) { return given.line == line; })) {
                throw UsageError("\"" + words[at] + "\" is named twice after preset");
            }
            lines.push_back({line, ParseState(words[at + 1])});
        }
        std::sort(lines.begin(), lines.end(),
                  [](const LineDevice::Change& a, const LineDevice::Change& b) {
                      return a.line < b.line;
                  });
        parsed.preset = std::move(lines);
        return parsed;
    }
    parsed.form = LineArguments::Switch;
    parsed.steps = ParseSteps({words.begin() + 1, words.end()});
    return parsed;
}

std::vector<LineStep> ParseSteps(const std::vector<std::string>& words) {
    std::vector<LineStep> steps;
    for (std::size_t at = 0; at < words.size();) {
        at += ParseLineStep(words, at, steps);
    }
    if (!steps.empty() && steps.front().kind == LineStep::Sleep) {
        throw UsageError("a wait before the first line: begin with LINE STATE");
    }
    return steps;
}

ReadArguments ReadLineArguments(const std::vector<std::string>& arguments) {
    try {
        return {ParseLineArguments(arguments), {}};
    } catch (const UsageError& error) {
        return {std::nullopt, error.what()};
    }
}

std::unique_ptr<PortAccess>
RegistersFor(const ReadArguments& read,
             const std::function<std::unique_ptr<PortAccess>()>& launch) {
    if (MayUseRegisters(read)) {
        return launch();
    }
    return std::make_unique<PortRefusal>("This run reaches no port through its registers");
}

std::vector<LineStep> ParseScriptLine(const std::string& text) {
    const std::vector<std::string> words = Words(text);
    if (!words.empty() && Lower(words[0]) == "sleep") {
        if (words.size() != 2) {
            throw UsageError("sleep takes one duration, like sleep 2s");
        }
        return {{LineStep::Sleep, {}, Duration(words[1])}};
    }
    std::vector<LineStep> steps;
    for (std::size_t at = 0; at < words.size();) {
        at += ParseLineStep(words, at, steps);
    }
    if (steps.empty()) {
        throw UsageError("\"" + text +
                         "\" is not a command: use LINE STATE, LINE pulse DURATION "
                         "or sleep DURATION");
    }
    return steps;
}

bool RunsCommand(const ReadArguments& read) {
    return read.asked && read.asked->form == LineArguments::HoldWhile;
}

bool MayUseRegisters(const ReadArguments& read) {
    if (!read.asked) {
        return false;
    }
    const LineArguments& parsed = *read.asked;
    switch (parsed.form) {
    case LineArguments::Help:
    case LineArguments::Version:
    case LineArguments::ReleaseAll:
    case LineArguments::Preset:
        return false;
    case LineArguments::List:
        return true;
    default:
        break;
    }
    if (ParseNetworkAddress(parsed.port)) {
        return false;
    }
    std::string_view name = parsed.port;
    if (name.starts_with("/dev/")) {
        name.remove_prefix(5);
    }
    // Only the UART driver's ports, ttyS, may sit in I/O space.
    return !name.starts_with("tty") || name.starts_with("ttyS");
}
