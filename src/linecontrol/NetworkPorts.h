#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Serial ports served over the network with the Telnet COM port option, as rfc2217://HOST:PORT
// names them, and the user's own list of them.

struct NetworkAddress {
    // A name or an IPv4 address as written, or an IPv6 address without its brackets.
    std::string host;
    std::uint16_t port = 0;
    // Over TLS, the server's certificate checked: rfc2217s://.
    bool tls = false;

    // rfc2217://HOST:PORT or rfc2217s://HOST:PORT, with an IPv6 address in brackets.
    std::string Text() const;
    // HOST:PORT, for messages.
    std::string Where() const;
    bool operator==(const NetworkAddress&) const = default;
};

// Only what can name a host reaches the resolver: letters, digits, '.', '-' and '_', or an IPv6
// address in brackets; and a port from 1 to 65535.
std::optional<NetworkAddress> ParseNetworkAddress(std::string_view text);

struct NetworkPort {
    NetworkAddress address;
    // The user's name for it; empty where the file gives none.
    std::string label;
};

// One port per line: its address, then, after a space, its label to the end of the line. Blank
// lines and those starting with '#' say nothing. A line that names no port is skipped and said
// in problems, with its number.
std::vector<NetworkPort> ReadNetworkPorts(std::istream& in, std::vector<std::string>& problems);

// $XDG_CONFIG_HOME, or ~/.config where that is not set; the account's home is taken where the
// environment gives none.
std::string UserConfigHome();
// This program's directory there, rs232tavrel; empty where no home is known.
std::string UserConfigDirectory();
// The network-ports file there.
std::string NetworkPortsPath();
// The ports in that file, none where there is none; a file that cannot be read is said in
// problems.
std::vector<NetworkPort> UserNetworkPorts(std::vector<std::string>& problems);
