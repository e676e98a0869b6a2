#pragma once

#include "linecontrol/NetworkPorts.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A serial server's announcement of one of its ports, as the network's service discovery
// resolved it. Every part of it comes from whoever answers on the network.
struct Announcement {
    std::string name;
    // The host name the server gave, and the address that name resolved to, as text: the
    // connection is made to the address, as such a name may resolve nowhere else.
    std::string host;
    std::string address;
    std::uint16_t port = 0;
    // Its TXT records, "key=value" or a bare key.
    std::vector<std::string> txt;
};

// The port an announcement offers, where this program can switch it: its server's stack speaks
// the Telnet COM port option, over TLS where the stack has it. Nothing for a data-only port,
// another stack, or an address that cannot be taken as it is. Names and values are cut to a
// bounded length and kept to plain, printable text.
std::optional<NetworkPort> PortAnnounced(const Announcement& announcement);

// The ports announced so far, each once under its name, in the order first found.
class FoundPorts {
  public:
    // Each says whether the list changed.
    bool Announced(const Announcement& announcement);
    bool Gone(const std::string& name);

    const std::vector<NetworkPort>& Ports() const { return ports_; }

  private:
    std::vector<NetworkPort> ports_;
};
