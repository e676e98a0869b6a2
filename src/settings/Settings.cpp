/*
 * Looks up single settings by name and gives the other settings files a bounded way to read lines.
 * UserSetting scans the file afresh at each call, and the settings below it decide what a missing
 * value means.
 */
#include "settings/Settings.h"

#include "linecontrol/Durations.h"
#include "linecontrol/Messages.h"
#include "linecontrol/SplitWords.h"
#include "settings/SettingsFolder.h"

#include <fstream>
#include <stdexcept>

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
            // No early return, so the last line of a name wins.
            value = Trimmed(line.substr(equals + 1));
        }
    }
    return value;
}

// Unset means three minutes, while no value returned means no limit at all, which the user must
// ask for with "none".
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
    // An unset value also differs from "off", so browsing is on by default.
    return UserSetting("browse-network") != "off";
}

void ForEachLine(std::istream& in, const FileBound& most, std::vector<std::string>& problems,
                 const std::function<void(int number, const std::string& text)>& each) {
    std::size_t bytes = 0;
    int number = 0;
    for (std::string text; std::getline(in, text);) {
        ++number;
        // The added one stands for the newline that getline removes.
        bytes += text.size() + 1;
        if (number > most.lines || bytes > most.bytes) {
            problems.push_back("only its first " +
                               (number > most.lines ? std::to_string(most.lines) + " lines"
                                                    : std::to_string(most.bytes / 1024) + " KiB") +
                               " were read, the most " + most.what + " may have");
            return;
        }
        each(number, text);
    }
}
