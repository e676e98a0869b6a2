#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

// The command's grammar, as its usage writes it: one row per form, the words after the command's
// name, and one per kind of value that the forms take. A literal word is written in lower case
// or as an option, a value in capitals. The usage text is made from it, and its literal words,
// each verb, option and fixed word, are those the completion and the manual page must know.
namespace CommandGrammar {

inline constexpr std::array<std::string_view, 11> Forms{
    "list [--json]",
    "PORT [--timing [--json]] STEP [STEP]...",
    "PORT [--json]",
    "PORT [--timing [--json]] -",
    "PORT [--at-most DURATION] LINE on while COMMAND [ARG]...",
    "PORT [--at-most DURATION] LINE held",
    "PORT watch [--json]",
    "PORT wait INPUT STATE LIMIT",
    "PORT hold",
    "[PORT] release",
    "PORT preset LINE STATE [LINE STATE]... | none",
};

// What each value may be, where the forms' words say it.
inline constexpr std::array<std::string_view, 4> Values{
    "LINE = txd | rts | dtr",
    "STATE = on | off",
    "STEP = LINE STATE | DURATION | LINE pulse DURATION",
    "INPUT = cts | dsr | dcd | ri",
};

// Each asked alone.
inline constexpr std::array<std::string_view, 2> Alone{"--help", "--version"};

// "Usage: rs232tavrel-line" and each form, one a line.
std::string UsageLines();
// Every literal word of the forms, the values and those asked alone, once each.
std::vector<std::string> LiteralWords();

} // namespace CommandGrammar
