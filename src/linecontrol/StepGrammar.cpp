/*
 * Turns words into a list of steps, or throws a UsageError that says which word was wrong or
 * lacking. ParseSteps and ParseScriptLine walk over the words with ParseLineStep, which takes one
 * to three of them, adds to the list and returns how many it took. It also looks at the list's
 * last step to decide whether a change joins it, so one list must serve the whole walk.
 */
#include "linecontrol/StepGrammar.h"

#include "linecontrol/Durations.h"
#include "linecontrol/LineWords.h"
#include "linecontrol/SplitWords.h"

#include <algorithm>
#include <cctype>

using Line = LineDevice::Line;

std::string Lowered(std::string text) {
    // The lambda takes an unsigned char because tolower is undefined for a negative char, which a
    // byte beyond ASCII can be.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Looks the word up in lower case, but quotes it in the error as the user typed it.
Line ReadLineWord(const std::string& text) {
    if (const std::optional<Line> line = LineNamed(Lowered(text))) {
        return *line;
    }
    throw UsageError("unknown line \"" + text + "\": use txd, rts or dtr");
}

bool ReadStateWord(const std::string& text) {
    if (const std::optional<bool> on = StateNamed(Lowered(text))) {
        return *on;
    }
    throw UsageError("unknown state \"" + text + "\": use on or off");
}

std::chrono::microseconds ReadDurationWord(const std::string& text) {
    try {
        return ParseDuration(text);
    } catch (const DurationError& error) {
        // Passed on as a UsageError, so callers have one type to catch for every unreadable word.
        throw UsageError(error.what());
    }
}

namespace {

// The first character decides: "100ms" and ".5s" are durations, while "-5s" goes on to be read as
// a line's name.
bool StartsDuration(const std::string& word) {
    return !word.empty() && (std::isdigit(static_cast<unsigned char>(word[0])) || word[0] == '.');
}

// LINE STATE, LINE pulse DURATION or DURATION, from words[at], joined to the steps; returns how
// many words it took.
std::size_t ParseLineStep(const std::vector<std::string>& words, std::size_t at,
                          std::vector<LineStep>& steps) {
    if (StartsDuration(words[at])) {
        steps.push_back({LineStep::Sleep, {}, ReadDurationWord(words[at])});
        return 1;
    }
    const Line line = ReadLineWord(words[at]);
    if (at + 1 >= words.size()) {
        throw UsageError("no state after \"" + words[at] + "\": use on, off or pulse DURATION");
    }
    if (Lowered(words[at + 1]) == "pulse") {
        if (at + 2 >= words.size()) {
            throw UsageError("no duration after \"pulse\": give one like 100ms or 1.5s");
        }
        // Holds the on half alone; that the line goes off after the duration follows from the
        // kind.
        steps.push_back({LineStep::Pulse, {{line, true}}, ReadDurationWord(words[at + 2])});
        return 3;
    }
    const LineDevice::Change change{line, ReadStateWord(words[at + 1])};
    // A Set at the back means that no wait or pulse came since, so the change joins it. "dtr off
    // rts on 100ms dtr on" becomes a Set of two changes, a Sleep and a Set of one.
    if (steps.empty() || steps.back().kind != LineStep::Set) {
        steps.push_back({LineStep::Set, {change}});
        return 2;
    }
    std::vector<LineDevice::Change>& together = steps.back().changes;
    // Within one Set no time passes between the changes, so "dtr on dtr off" is refused, while
    // "dtr on 100ms dtr off" makes two Sets and passes.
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

std::vector<LineStep> ParseSteps(const std::vector<std::string>& words) {
    std::vector<LineStep> steps;
    for (std::size_t at = 0; at < words.size();) {
        // Each call takes at least one word or throws, so the loop ends, and it starts with at
        // inside the list, as ParseLineStep requires.
        at += ParseLineStep(words, at, steps);
    }
    // Checked after the walk, so an unreadable word is reported before a leading wait. No words at
    // all give an empty list here, not an error.
    if (!steps.empty() && steps.front().kind == LineStep::Sleep) {
        throw UsageError("a wait before the first line: begin with LINE STATE");
    }
    return steps;
}

std::vector<LineStep> ParseScriptLine(const std::string& text) {
    const std::vector<std::string> words = SplitWords(text);
    // "sleep" counts as the first word alone; further on it would be read as a line's name.
    if (!words.empty() && Lowered(words[0]) == "sleep") {
        if (words.size() != 2) {
            throw UsageError("sleep takes one duration, like sleep 2s");
        }
        return {{LineStep::Sleep, {}, ReadDurationWord(words[1])}};
    }
    std::vector<LineStep> steps;
    for (std::size_t at = 0; at < words.size();) {
        // A leading wait is allowed here, unlike in ParseSteps: "100ms" alone does the same as
        // "sleep 100ms".
        at += ParseLineStep(words, at, steps);
    }
    // Each word read leaves a step or throws, so the list is empty just where the text holds no
    // words.
    if (steps.empty()) {
        throw UsageError("\"" + text +
                         "\" is not a command: use LINE STATE, LINE pulse DURATION "
                         "or sleep DURATION");
    }
    return steps;
}
