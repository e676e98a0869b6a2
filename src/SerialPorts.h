#pragma once

#include <array>
#include <cstdint>

// The conventional base addresses of a PC's four serial ports, COM 1 to COM 4.
inline constexpr std::array<std::uint16_t, 4> ComPortBases{0x3F8, 0x2F8, 0x3E8, 0x2E8};

// A UART decodes eight consecutive registers from its base address.
inline constexpr std::uint16_t UartRegisterCount = 8;

// The only ports this program ever asks for or touches.
constexpr bool IsUartRegister(std::uint16_t port) {
    for (std::uint16_t base : ComPortBases) {
        if (port >= base && port < base + UartRegisterCount) {
            return true;
        }
    }
    return false;
}
