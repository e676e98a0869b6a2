#pragma once

#include "command/LineArguments.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

// The command's grammar: one row per form, in the order its usage shows them, with the words
// after the command's name as the usage writes them, the options it takes, and what reads its
// words; and one row per kind of value that the forms take. In the usage, a literal word is
// written in lower case or as an option, a value in capitals. The usage is made from it, the
// arguments are read by it, and its literal words, each verb, option and fixed word, are those
// the completion and the manual page must know.
namespace CommandGrammar {

// The options a form takes. --json goes with steps only beside --timing.
enum Takes : unsigned { Nothing = 0, Json = 1, Timing = 2, AtMost = 4 };

// In the order they are tried: each form's words are told apart by its own, the steps' last.
struct Row {
    // As the usage writes it, and where the usage shows it: -1 where it does not.
    std::string_view usage;
    int shownAt;
    unsigned takes;
    // The word that names it where --timing is given with it; none for a form that takes no
    // port.
    std::string_view verb;
    // Whether the words, the options taken out, are this form's.
    bool (*is)(const std::vector<std::string>& words);
    // Reads them into parsed: a usage error where they are wrongly given.
    void (*read)(const std::vector<std::string>& words, LineArguments& parsed);
};

extern const std::array<Row, 17> Rows;

// The arguments read by the forms; a usage error is raised.
LineArguments ParseLineArguments(const std::vector<std::string>& arguments);
// The same, read once, for every use the run makes of them.
ReadArguments ReadLineArguments(const std::vector<std::string>& arguments);

// What each value may be, where the forms' words say it.
inline constexpr std::array<std::string_view, 4> Values{
    "LINE = txd | rts | dtr",
    "STATE = on | off",
    "STEP = LINE STATE | DURATION | LINE pulse DURATION",
    "INPUT = cts | dsr | dcd | ri",
};

// "Usage: rs232tavrel-line" and each form it shows, one a line, in its order.
std::string UsageLines();
// Every literal word of the forms and the values, once each.
std::vector<std::string> LiteralWords();

} // namespace CommandGrammar
