#pragma once

#include "linecontrol/PortAccess.h"
#include "linecontrol/SerialPorts.h"

#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

// One port access as the hardware would see it.
struct PortEvent {
    enum Direction : char { In = 'i', Out = 'o' };
    Direction direction;
    std::uint16_t port;
    std::uint8_t value;
    bool operator==(const PortEvent&) const = default;
};

QString ToText(const std::vector<PortEvent>& log);

// 16550s at the given bases, by default the PC's four, as the firmware leaves them, and a log of
// every access in order. LCR and MCR read back what was written; MCR keeps only bits 0-4, and
// starts with OUT2 set. Nothing answers on other ports: they read 0xFF.
class SimulatedUart final : public PortAccess {
  public:
    explicit SimulatedUart(std::vector<std::uint16_t> bases = {ComPortBases.begin(),
                                                               ComPortBases.end()});
    std::uint8_t In(std::uint16_t port) override;
    void Out(std::uint16_t port, std::uint8_t value) override;

    // A register's content, set or looked at without an access.
    void Poke(std::uint16_t port, std::uint8_t value) { registers_[port] = value; }
    std::uint8_t Peek(std::uint16_t port) const { return registers_[port]; }

    std::vector<PortEvent> log;

  private:
    // The base of the UART that decodes port, if any does.
    std::optional<std::uint16_t> BaseOf(std::uint16_t port) const;

    std::vector<std::uint16_t> bases_;
    std::array<std::uint8_t, 0x10000> registers_;
};
