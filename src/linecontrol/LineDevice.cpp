/*
 * Gives the defaults for routes that have no lease of their own: a hold is refused, while a pulse
 * is a plain switch on whose lease switches off again.
 */
#include "linecontrol/LineDevice.h"

#include "linecontrol/Messages.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <utility>

std::unique_ptr<LineLease> LineDevice::HoldOn(Line, const std::optional<HoldLimit>&) {
    throw std::runtime_error(HoldUnsupportedMessage(Port()));
}

namespace {

// A pulse's end where no one else keeps it: its own switch off.
class SwitchedPulse final : public LineLease {
  public:
    // Keeps a reference, so the device must outlive the pulse.
    SwitchedPulse(LineDevice& device, LineDevice::Line line) : device_(device), line_(line) {}
    bool End() override {
        // Marked ended before the switch, so a second End sends nothing, even if the first one
        // threw.
        if (!std::exchange(ended_, true)) {
            device_.Switch(line_, false);
        }
        return true;
    }

  private:
    LineDevice& device_;
    LineDevice::Line line_;
    bool ended_ = false;
};

} // namespace

HoldLimit PulseLimit(std::chrono::microseconds length) {
    // Rounded up, so the limit never undercuts the pulse, and capped at a day.
    const auto most = std::min<std::chrono::microseconds>(
        std::chrono::ceil<std::chrono::milliseconds>(length) + PulseGrace, std::chrono::hours(24));
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(most).count();
    // 2050 milliseconds become "2.050s".
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%03llds", static_cast<long long>(milliseconds / 1000),
                  static_cast<long long>(milliseconds % 1000));
    return {most, text};
}

std::unique_ptr<LineLease> LineDevice::PulseOn(Line line, std::chrono::microseconds) {
    // Should this throw, no lease is made.
    Switch(line, true);
    return std::make_unique<SwitchedPulse>(*this, line);
}
