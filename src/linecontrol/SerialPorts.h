#pragma once

#include <array>
#include <cstdint>

// The conventional base addresses of a PC's four serial ports, COM 1 to COM 4.
inline constexpr std::array<std::uint16_t, 4> ComPortBases{0x3F8, 0x2F8, 0x3E8, 0x2E8};

// A UART decodes eight consecutive registers from its base address.
inline constexpr std::uint16_t UartRegisterCount = 8;

// The two registers that hold the lines this program switches: Line Control and Modem Control.
inline constexpr std::uint16_t LineControlOffset = 3;
inline constexpr std::uint16_t ModemControlOffset = 4;

// One switched line: its register's offset from the base and its bit there.
struct LineBit {
    std::uint16_t offset;
    std::uint8_t mask;
};

inline constexpr LineBit BreakControl{LineControlOffset, 0x40};   // LCR bit 6, TxD
inline constexpr LineBit RequestToSend{ModemControlOffset, 0x02}; // MCR bit 1
inline constexpr LineBit TerminalReady{ModemControlOffset, 0x01}; // MCR bit 0
inline constexpr std::array<LineBit, 3> SwitchedLines{BreakControl, RequestToSend, TerminalReady};

// The four input lines, in the Modem Status Register, which only the user's asking reads.
inline constexpr std::uint16_t ModemStatusOffset = 6;
inline constexpr std::uint8_t ClearToSend = 0x10;
inline constexpr std::uint8_t DataSetReady = 0x20;
inline constexpr std::uint8_t RingIndicator = 0x40;
inline constexpr std::uint8_t CarrierDetect = 0x80;

// The kernel's driver enables the UART's interrupts at its open and disables them at its close.
// IER shares its address with the divisor latch's high byte while LCR's bit 7 is set.
inline constexpr std::uint16_t InterruptEnableOffset = 1;
inline constexpr std::uint8_t InterruptsEnabled = 0x0F;
inline constexpr std::uint8_t DivisorLatchAccess = 0x80;
