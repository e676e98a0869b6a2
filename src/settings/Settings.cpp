#include "settings/Settings.h"

#include "linecontrol/Durations.h"
#include "linecontrol/Messages.h"
#include "settings/SettingsFolder.h"

#include <fstream>
#include <stdexcept>

namespace {

std::string Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    const auto last = text.find_last_not_of(" \t\r");
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

} // namespace

std::optional<std::string> UserSetting(const std::string& name) {
    const std::string path = SettingsPath("settings");
    if (path.empty()) {
        return std::nullopt;
    }
    std::ifstream file(path);
    std::optional<std::string> value;
    for (std::string line; std::getline(file, line);) {
        const auto equals = line.find('=');
        if (equals != std::string::npos && Trimmed(line.substr(0, equals)) == name) {
            value = Trimmed(line.substr(equals + 1));
        }
    }
    return value;
}

std::optional<HoldLimit> HoldLimitSetting() {
    const std::optional<std::string> set = UserSetting("hold-limit");
    if (!set) {
        return HoldLimit{std::chrono::minutes(3), "3m"};
    }
    if (*set == "none") {
        return std::nullopt;
    }
    try {
        return HoldLimit{ParseDuration(*set), *set};
    } catch (const DurationError& error) {
        throw std::runtime_error(HoldLimitUnreadableMessage(*set, error.what()));
    }
}

bool NetworkBrowsingWanted() {
    return UserSetting("browse-network") != "off";
}
