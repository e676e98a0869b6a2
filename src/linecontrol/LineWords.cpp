/*
 * Turns lines, inputs and states into display names and words, and words back into values. The two
 * name tables are indexed by the enumerator's number, so their rows must keep the enum's order.
 * The reverse lookups compare against the same tables, so both directions agree, and an unmatched
 * word gives an empty optional.
 */
#include "linecontrol/LineWords.h"

#include <array>

namespace {

struct Names {
    const char* name;
    const char* word;
};

// In the order of LineDevice::Line, and of Input.
constexpr std::array<Names, 3> LineNames{{{"TxD (break)", "txd"}, {"RTS", "rts"}, {"DTR", "dtr"}}};
constexpr std::array<Names, 4> InputNames{
    {{"CTS", "cts"}, {"DSR", "dsr"}, {"DCD", "dcd"}, {"RI", "ri"}}};

// A line left out here would still have its name, but LineNamed would not find its word.
constexpr std::array<LineDevice::Line, 3> AllLines{LineDevice::Line::TxD, LineDevice::Line::RTS,
                                                   LineDevice::Line::DTR};

} // namespace

const char* LineName(LineDevice::Line line) {
    return LineNames.at(static_cast<std::size_t>(line)).name;
}

const char* LineWord(LineDevice::Line line) {
    return LineNames.at(static_cast<std::size_t>(line)).word;
}

std::optional<LineDevice::Line> LineNamed(std::string_view word) {
    for (const LineDevice::Line line : AllLines) {
        if (word == LineWord(line)) {
            return line;
        }
    }
    return std::nullopt;
}

const char* InputName(Input line) {
    return InputNames.at(static_cast<std::size_t>(line)).name;
}

const char* InputWord(Input line) {
    return InputNames.at(static_cast<std::size_t>(line)).word;
}

std::optional<Input> InputNamed(std::string_view word) {
    for (const Input line : AllInputs) {
        if (word == InputWord(line)) {
            return line;
        }
    }
    return std::nullopt;
}

const char* StateWord(std::optional<bool> on) {
    // Emptiness is tested first, as reading an empty optional is undefined.
    return !on ? "unknown" : *on ? "on" : "off";
}

std::optional<bool> StateNamed(std::string_view word) {
    return word == "on" || word == "off" ? std::optional(word == "on") : std::nullopt;
}
