#pragma once

#include <optional>
#include <string>

// The user's settings, one "name = value" a line in ~/.config/rs232tavrel/settings: the value of
// the last line that gives the name, spaces around it dropped; nothing where none does.
std::optional<std::string> UserSetting(const std::string& name);
