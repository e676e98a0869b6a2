#include "linecontrol/NetworkPorts.h"

#include "linecontrol/Settings.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <istream>
#include <pwd.h>
#include <unistd.h>

namespace {

constexpr std::string_view Scheme = "rfc2217://";
constexpr std::string_view TlsScheme = "rfc2217s://";
// No name the resolver takes is longer.
constexpr std::size_t LongestHost = 253;

bool NameCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
}

bool AddressCharacter(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
}

} // namespace

std::string NetworkAddress::Where() const {
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::string NetworkAddress::Text() const {
    return std::string(tls ? TlsScheme : Scheme) + Where();
}

std::optional<NetworkAddress> ParseNetworkAddress(std::string_view text) {
    const bool tls = text.starts_with(TlsScheme);
    if (!tls && !text.starts_with(Scheme)) {
        return std::nullopt;
    }
    text.remove_prefix(tls ? TlsScheme.size() : Scheme.size());
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view host = text.substr(0, colon);
    const std::string_view port = text.substr(colon + 1);
    bool valid = !host.empty() && host.size() <= LongestHost + 2;
    if (valid && host.front() == '[') {
        valid = host.size() > 2 && host.back() == ']';
        host = host.substr(1, host.size() - 2);
        for (const char c : host) {
            valid = valid && AddressCharacter(c);
        }
    } else {
        valid = valid && host.front() != '-' && host.front() != '.';
        for (const char c : host) {
            valid = valid && NameCharacter(c);
        }
    }
    unsigned number = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (!valid || port.empty() || error != std::errc() || end != port.data() + port.size() ||
        number == 0 || number > 65535 || port.front() == '0') {
        return std::nullopt;
    }
    return NetworkAddress{std::string(host), static_cast<std::uint16_t>(number), tls};
}

namespace {

bool SameHost(std::string_view a, std::string_view b) {
    const auto bare = [](std::string_view name) {
        return name.ends_with('.') ? name.substr(0, name.size() - 1) : name;
    };
    a = bare(a);
    b = bare(b);
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// The user's entry names the server by the address it was found at, or by the name it gave.
bool SamePort(const NetworkPort& listed, const NetworkPort& found) {
    return listed.address.port == found.address.port &&
           (SameHost(listed.address.host, found.address.host) ||
            SameHost(listed.address.host, found.host));
}

} // namespace

std::vector<NetworkPort> WithFound(std::vector<NetworkPort> listed,
                                   const std::vector<NetworkPort>& found) {
    const std::size_t own = listed.size();
    for (const NetworkPort& port : found) {
        const auto same =
            std::find_if(listed.begin(), listed.begin() + static_cast<long>(own),
                         [&](const NetworkPort& mine) { return SamePort(mine, port); });
        if (same == listed.begin() + static_cast<long>(own)) {
            listed.push_back(port);
        } else if (!same->found && same->alsoAnnounced.empty()) {
            same->alsoAnnounced = port.label;
        }
    }
    return listed;
}

std::vector<NetworkPort> ReadNetworkPorts(std::istream& in, std::vector<std::string>& problems) {
    std::vector<NetworkPort> ports;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const std::size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#') {
            continue;
        }
        const std::size_t end = line.find_first_of(" \t\r", first);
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

std::string UserConfigHome() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/') {
        return config;
    }
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') {
        const passwd* account = getpwuid(getuid());
        home = account ? account->pw_dir : nullptr;
    }
    return home && home[0] == '/' ? std::string(home) + "/.config" : std::string();
}

std::string UserConfigDirectory() {
    const std::string home = UserConfigHome();
    return home.empty() ? home : home + "/rs232tavrel";
}

std::string NetworkPortsPath() {
    const std::string directory = UserConfigDirectory();
    return directory.empty() ? directory : directory + "/network-ports";
}

std::vector<NetworkPort> UserNetworkPorts(std::vector<std::string>& problems) {
    return ReadSettingsFile(NetworkPortsPath(), ReadNetworkPorts, problems);
}

bool NetworkBrowsingWanted() {
    return UserSetting("browse-network") != "off";
}
