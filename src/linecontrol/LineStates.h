#pragma once

#include "linecontrol/InputLines.h"

#include <optional>

// What is known of a port's seven lines: the three it switches and the four it reads. A line
// not known, as a driver that cannot say whether TxD is in break, is empty.
struct LineStates {
    std::optional<bool> txd;
    std::optional<bool> rts;
    std::optional<bool> dtr;
    std::optional<bool> cts;
    std::optional<bool> dsr;
    std::optional<bool> dcd;
    std::optional<bool> ri;
    // RTS and DTR are as this program last set them, as a network server does not report them.
    bool asSet = false;

    // The inputs, where all four are known.
    std::optional<InputLines> Inputs() const {
        if (!cts || !dsr || !dcd || !ri) {
            return std::nullopt;
        }
        return InputLines{*cts, *dsr, *dcd, *ri};
    }
    void SetInputs(const std::optional<InputLines>& inputs) {
        cts = inputs ? std::optional(inputs->cts) : std::nullopt;
        dsr = inputs ? std::optional(inputs->dsr) : std::nullopt;
        dcd = inputs ? std::optional(inputs->dcd) : std::nullopt;
        ri = inputs ? std::optional(inputs->ri) : std::nullopt;
    }
    bool operator==(const LineStates&) const = default;
};
