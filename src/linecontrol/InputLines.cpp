#include "InputLines.h"

#include <strings.h>

const char* InputName(Input line) {
    switch (line) {
    case Input::CTS:
        return "CTS";
    case Input::DSR:
        return "DSR";
    case Input::DCD:
        return "DCD";
    case Input::RI:
        break;
    }
    return "RI";
}

const char* InputWord(Input line) {
    switch (line) {
    case Input::CTS:
        return "cts";
    case Input::DSR:
        return "dsr";
    case Input::DCD:
        return "dcd";
    case Input::RI:
        break;
    }
    return "ri";
}

std::optional<Input> InputNamed(const char* word) {
    for (const Input line : AllInputs) {
        if (strcasecmp(word, InputWord(line)) == 0) {
            return line;
        }
    }
    return std::nullopt;
}
