/*
 * Reads the user's list of network ports, turning each line that parses into an address with its
 * label, and each one that does not into a numbered problem. UserNetworkPorts passes
 * ReadNetworkPorts to the settings reader as the parser for the file at NetworkPortsPath. Ports
 * keep the order of their lines, and repeated addresses are not merged.
 */
#include "settings/NetworkPortsFile.h"

#include "settings/Settings.h"
#include "settings/SettingsFolder.h"

#include <cctype>
#include <istream>

std::vector<NetworkPort> ReadNetworkPorts(std::istream& in, std::vector<std::string>& problems) {
    std::vector<NetworkPort> ports;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const std::size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#') {
            continue;
        }
        const std::size_t end = line.find_first_of(" \t\r", first);
        // Where nothing follows the address, end is npos and substr cuts the huge count down to
        // the rest of the line.
        const std::string word = line.substr(first, end - first);
        const std::optional<NetworkAddress> address = ParseNetworkAddress(word);
        if (!address) {
            problems.push_back("line " + std::to_string(number) + " names no port: \"" + word +
                               "\" is not like rfc2217://HOST:PORT or rfc2217s://HOST:PORT");
            continue;
        }
        std::string label;
        if (end != std::string::npos) {
            const std::size_t from = line.find_first_not_of(" \t", end);
            const std::size_t to = line.find_last_not_of(" \t\r");
            // After an address followed by just a space and a carriage return, from lands on the
            // carriage return and to on the address's last character, so the label stays empty.
            if (from != std::string::npos && to != std::string::npos && to >= from) {
                label = line.substr(from, to - from + 1);
            }
        }
        for (char& c : label) {
            if (std::iscntrl(static_cast<unsigned char>(c))) {
                c = ' ';
            }
        }
        ports.push_back({*address, label});
    }
    return ports;
}

std::string NetworkPortsPath() {
    return SettingsPath("network-ports");
}

std::vector<NetworkPort> UserNetworkPorts(std::vector<std::string>& problems) {
    return ReadSettingsFile(NetworkPortsPath(), ReadNetworkPorts, problems);
}
