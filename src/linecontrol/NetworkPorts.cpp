/*
 * Turns the text of a serial server's address into host, port number and TLS flag and back, and
 * merges announced ports into the user's list. ParseNetworkAddress takes the brackets off an IPv6
 * host and Where puts them on again, so the host is held bare in between. WithFound compares
 * entries through SamePort, which goes by port number and host text alone and looks nothing up.
 */
#include "linecontrol/NetworkPorts.h"

#include <algorithm>
#include <cctype>
#include <charconv>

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
    // The last colon parts host from port, so [::1]:2000 gives [::1] and 2000. An IPv6 address
    // without brackets is refused below, as its colons are no name characters.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view host = text.substr(0, colon);
    const std::string_view port = text.substr(colon + 1);
    bool valid = !host.empty() && host.size() <= LongestHost + 2;
    if (valid && host.front() == '[') {
        valid = host.size() > 2 && host.back() == ']';
        // A lone bracket has failed the size test, yet substr is still well defined for it:
        // position 1 is its end, and the result is empty.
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
    // from_chars stops at the first character that is no digit, so end must be the end of the
    // text: 2000x is refused. An empty port is caught before front() would read it.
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
    // Only the user's entries are searched, so two announcements alike are both added. push_back
    // may move the elements, so the search bounds are built afresh for each port.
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
