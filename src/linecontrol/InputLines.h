#pragma once

#include <array>
#include <cstdint>

// The four lines a port reads from what is wired to it.
enum class Input { CTS, DSR, DCD, RI };
inline constexpr std::array<Input, 4> AllInputs{Input::CTS, Input::DSR, Input::DCD, Input::RI};

struct InputLines {
    bool cts = false;
    bool dsr = false;
    bool dcd = false;
    bool ri = false;

    // As a UART's Modem Status Register holds them, and RFC 2217's modem state reports them.
    static InputLines OfModemStatus(std::uint8_t status);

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
