#pragma once

#include "linecontrol/NetworkPorts.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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
// another stack, or two stacks, or an address where no server elsewhere can be (loopback,
// unspecified, multicast, broadcast, link-local). Names and values are cut to a bounded length
// and shown as they are, but for what would act rather than show, which is escaped.
std::optional<NetworkPort> PortAnnounced(const Announcement& announcement);

// How a name reads, to tell names apart that would be taken for one another: in lower case,
// each kind of space a plain one, and with nothing that shows no letter of its own.
std::string Reading(std::string_view shown);

// The ports announced so far, in the order first found: each service its own, known by the exact
// name it was announced by, which its withdrawal alone removes. Where two would read alike,
// each label says where it is: "Lab radio · rack1.local:3001".
class FoundPorts {
  public:
    // Each says whether the list changed.
    bool Announced(const Announcement& announcement);
    bool Gone(const std::string& name);

    const std::vector<NetworkPort>& Ports() const { return ports_; }

  private:
    struct Found {
        std::string name;
        NetworkPort port;
    };
    void Rebuild();

    std::vector<Found> found_;
    std::vector<NetworkPort> ports_;
};
