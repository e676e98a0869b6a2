/*
 * Maps each input line to its two spellings through one table indexed by the enum's value, and
 * finds a line from a typed word by comparing it, ignoring case, with each table word in turn.
 */
#include "linecontrol/InputLines.h"

#include <strings.h>

namespace {

struct Names {
    const char* name;
    const char* word;
};

// In the order of Input.
constexpr std::array<Names, 4> InputNames{
    {{"CTS", "cts"}, {"DSR", "dsr"}, {"DCD", "dcd"}, {"RI", "ri"}}};

} // namespace

const char* InputName(Input line) {
    return InputNames.at(static_cast<std::size_t>(line)).name;
}

const char* InputWord(Input line) {
    return InputNames.at(static_cast<std::size_t>(line)).word;
}

std::optional<Input> InputNamed(const char* word) {
    for (const Input line : AllInputs) {
        if (strcasecmp(word, InputWord(line)) == 0) {
            return line;
        }
    }
    return std::nullopt;
}
