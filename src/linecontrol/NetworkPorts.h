#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Serial ports served over the network with the Telnet COM port option, as rfc2217://HOST:PORT
// names them.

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
    // The user's name for it, or the name its server announced it by; empty where the file gives
    // none.
    std::string label;
    // Found announced on the network rather than written in the user's list, or both: the host
    // name its server gave, and what the adapter behind it says of itself ("product", "FT232R USB
    // UART"), in the order shown.
    bool found = false;
    std::string host = {};
    std::vector<std::pair<std::string, std::string>> identity = {};
    // A port of the user's list that a server announces too: the name it is announced by, and
    // nothing else of the announcement's.
    std::string alsoAnnounced = {};
    // A found port's name as announced, where its label also says where it is, as another reads
    // alike: a run may name it so, where no other has it.
    std::string name = {};
};

// The user's ports, then the ports found on the network that the user's list does not name. A
// port in both keeps the user's entry as it is, noting only the name it is announced by: no
// announcement turns TLS off, nor speaks for the user's port.
std::vector<NetworkPort> WithFound(std::vector<NetworkPort> listed,
                                   const std::vector<NetworkPort>& found);
