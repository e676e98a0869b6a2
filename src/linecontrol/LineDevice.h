#pragma once

#include "InputLines.h"

// A port whose lines the kernel's serial driver switches: one that I/O ports cannot reach, such
// as a USB adapter or a memory-mapped UART, or any port while the kernel keeps the registers
// from this program.
class LineDevice {
  public:
    enum class Line { TxD, RTS, DTR };

    virtual ~LineDevice() = default;
    virtual void Switch(Line line, bool on) = 0;
    // The four inputs, as the driver reads them.
    virtual InputLines Inputs() = 0;
};

// How a line is named to the user.
inline const char* LineName(LineDevice::Line line) {
    switch (line) {
    case LineDevice::Line::TxD:
        return "TxD (break)";
    case LineDevice::Line::RTS:
        return "RTS";
    case LineDevice::Line::DTR:
        break;
    }
    return "DTR";
}
