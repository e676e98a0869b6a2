/*
 * Looks up a name in the user's settings file and turns the hold-limit setting into a duration.
 * The file is read again at each call and nothing is cached, so an edit counts from the next call
 * on. HoldLimitSetting falls back to its usual limit for a value it cannot use, without telling
 * the caller.
 */
#include "linecontrol/Settings.h"

#include "linecontrol/NetworkPorts.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>

namespace {

std::string Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    const auto last = text.find_last_not_of(" \t\r");
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

} // namespace

std::optional<std::string> UserSetting(const std::string& name) {
    const std::string directory = UserConfigDirectory();
    if (directory.empty()) {
        return std::nullopt;
    }
    std::ifstream file(directory + "/settings");
    std::optional<std::string> value;
    // A file that cannot be opened gives no lines, so it ends like one that lacks the name.
    for (std::string line; std::getline(file, line);) {
        // The first equals sign divides the line, so a value may contain others.
        const auto equals = line.find('=');
        if (equals != std::string::npos && Trimmed(line.substr(0, equals)) == name) {
            value = Trimmed(line.substr(equals + 1));
        }
    }
    return value;
}

std::optional<HoldLimit> HoldLimitSetting() {
    const HoldLimit usual{std::chrono::minutes(3), "3m"};
    const std::optional<std::string> set = UserSetting("hold-limit");
    if (!set) {
        return usual;
    }
    if (*set == "none") {
        return std::nullopt;
    }
    char* unit = nullptr;
    // strtod leaves unit at the first character it did not read: "90s" gives 90 and "s", thus 90e6
    // microseconds. "90 s" leaves " s", which matches no unit and makes the product 0.
    const double number = std::strtod(set->c_str(), &unit);
    const std::string name = unit ? unit : "";
    const double perUnit = name == "us"   ? 1
                           : name == "ms" ? 1e3
                           : name == "s"  ? 1e6
                           : name == "m"  ? 6e7
                                          : 0;
    const double micros = number * perUnit;
    // Accepts one microsecond to one day; an unknown unit fails as 0. The digit test comes last
    // because front() needs a text that is not empty, and an empty one has already failed as 0. It
    // turns away forms that strtod accepts, such as "+5s" and ".5s".
    if (!std::isfinite(micros) || micros < 1 || micros > 86400e6 || !std::isdigit(set->front())) {
        return usual;
    }
    return HoldLimit{std::chrono::microseconds(static_cast<long long>(micros)), *set};
}
