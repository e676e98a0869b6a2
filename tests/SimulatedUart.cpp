/*
 * Stands in for 16550 UARTs with one byte of memory per I/O port. The constructor fills the table
 * with 0xFF, then resets the registers at the given bases; Out changes the table only where BaseOf
 * finds a UART, so a read elsewhere keeps giving 0xFF. Both access methods append to one log,
 * which ToText renders for comparison.
 */
#include "SimulatedUart.h"

#include <QStringList>

namespace {

constexpr std::uint16_t Lcr = 3;
constexpr std::uint16_t Mcr = 4;

} // namespace

QString ToText(const std::vector<PortEvent>& log) {
    QStringList lines;
    for (const PortEvent& e : log) {
        lines << QStringLiteral("%1 %2 %3")
                     .arg(e.direction == PortEvent::In ? "in " : "out")
                     .arg(e.port, 4, 16, QChar('0'))
                     .arg(e.value, 2, 16, QChar('0'));
    }
    return lines.join(", ");
}

std::optional<std::uint16_t> SimulatedUart::BaseOf(std::uint16_t port) const {
    for (std::uint16_t base : bases_) {
        if (port >= base && port < base + UartRegisterCount) {
            return base;
        }
    }
    return std::nullopt;
}

SimulatedUart::SimulatedUart(std::vector<std::uint16_t> bases) : bases_(std::move(bases)) {
    registers_.fill(0xFF);
    for (std::uint16_t base : bases_) {
        for (std::uint16_t r = 0; r < UartRegisterCount; ++r) {
            registers_[base + r] = 0x00;
        }
        registers_[base + Lcr] = 0x03; // 8 data bits, 1 stop bit, no parity
        registers_[base + Mcr] = 0x08; // OUT2, which gates the PC's interrupt line
    }
}

std::uint8_t SimulatedUart::In(std::uint16_t port) {
    const std::uint8_t value = registers_[port];
    log.push_back({PortEvent::In, port, value});
    return value;
}

void SimulatedUart::Out(std::uint16_t port, std::uint8_t value) {
    log.push_back({PortEvent::Out, port, value});
    if (const std::optional<std::uint16_t> base = BaseOf(port)) {
        // The log has the byte as sent, the table what the chip keeps: 0xFF written to MCR is
        // logged as ff but read back as 1f.
        registers_[port] = port == *base + Mcr ? value & 0x1F : value;
    }
}
