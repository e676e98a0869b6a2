#pragma once

#include <chrono>
#include <optional>
#include <string>

// The user's settings, one "name = value" a line in ~/.config/rs232tavrel/settings: the value of
// the last line that gives the name, spaces around it dropped; nothing where none does.
std::optional<std::string> UserSetting(const std::string& name);

// The most a line is held, hold-limit: as written, such as "3m" or "90s" (with us, ms, s or m);
// three minutes, a transmitter's usual time-out, where it says none or what cannot be read;
// nothing where it says "none".
struct HoldLimit {
    std::chrono::microseconds most;
    std::string text;
};
std::optional<HoldLimit> HoldLimitSetting();
