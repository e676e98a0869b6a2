#include "linecontrol/Settings.h"

#include "linecontrol/NetworkPorts.h"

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
    for (std::string line; std::getline(file, line);) {
        const auto equals = line.find('=');
        if (equals != std::string::npos && Trimmed(line.substr(0, equals)) == name) {
            value = Trimmed(line.substr(equals + 1));
        }
    }
    return value;
}
