#pragma once

#include "linecontrol/LineDevice.h"

#include <cstdint>
#include <string>

// The register route to one UART in the I/O space: each switch is the line-control unit's one
// read and one write of one register, through the route to the ports (the line broker); its
// inputs are read from the Modem Status Register only while the user asks, and never while the
// kernel's driver has the port open.
class RegisterLines final : public LineDevice {
  public:
    RegisterLines(std::uint16_t base, std::string name);

    void Switch(Line line, bool on) override;
    void SwitchTogether(Change first, Change second) override;
    // A lease of the line broker's, which switches the line off should this process die, or the
    // limit pass, by its own clock.
    std::unique_ptr<LineLease> HoldOn(Line line, const std::optional<HoldLimit>& limit) override;
    // A lease of the broker's for the pulse's length and a little more.
    std::unique_ptr<LineLease> PulseOn(Line line, std::chrono::microseconds length) override;
    // Refused where the kernel's driver has the port open.
    InputLines Inputs() override;
    // LCR, then MCR, then the inputs where they may be read.
    LineStates Read() override;
    // Nothing where the kernel's driver has the port open.
    std::optional<InputLines> FollowedInputs() override;
    std::vector<std::string> ReadNotes(const LineStates& lines) const override;

    const std::string& Port() const override { return name_; }
    bool Keepable() const override { return false; }
    bool WatchedOnRequest() const override { return true; }
    std::uint16_t Base() const { return base_; }

  private:
    std::uint16_t base_;
    std::string name_;
};
