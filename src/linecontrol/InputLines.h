#pragma once

#include <array>
#include <cstdint>
#include <optional>

// The four lines a port reads from what is wired to it.
enum class Input { CTS, DSR, DCD, RI };
inline constexpr std::array<Input, 4> AllInputs{Input::CTS, Input::DSR, Input::DCD, Input::RI};

struct InputLines {
    bool cts = false;
    bool dsr = false;
    bool dcd = false;
    bool ri = false;

    bool operator==(const InputLines&) const = default;
    bool Level(Input line) const {
        switch (line) {
        case Input::CTS:
            return cts;
        case Input::DSR:
            return dsr;
        case Input::DCD:
            return dcd;
        case Input::RI:
            break;
        }
        return ri;
    }
};

// How a line is named to the user: "CTS", and on the command line, "cts".
const char* InputName(Input line);
const char* InputWord(Input line);
std::optional<Input> InputNamed(const char* word);
