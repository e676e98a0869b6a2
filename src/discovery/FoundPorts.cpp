/*
 * Turns a service announcement into a network port where its TXT records describe a telnet layer
 * with rfc2217, and keeps a list of such ports with one entry for each label. Text from the
 * network is filtered and shortened before it is stored, and names go through the same filter when
 * a service comes and when it goes, so that the two match. Announced and Gone return whether the
 * list changed, and take no lock themselves.
 */
#include "discovery/FoundPorts.h"

#include <algorithm>

namespace {

// A service's name is one DNS label; a host's, a DNS name; a TXT value is shown, not kept whole.
constexpr std::size_t LongestName = 63;
constexpr std::size_t LongestHost = 253;
constexpr std::size_t LongestValue = 64;
// No server has more to say of a port than this.
constexpr std::size_t MostRecords = 32;

// The text without control characters, cut to at most most bytes, never inside a character.
std::string Plain(std::string_view text, std::size_t most) {
    std::string plain;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            plain += c;
        }
    }
    if (plain.size() > most) {
        std::size_t cut = most;
        // plain[cut] is the first byte to be dropped; while it continues a character, the cut
        // moves back to that character's start. With most 64 and a two-byte character at 63 and
        // 64, the cut becomes 63 and the character goes whole.
        while (cut > 0 && (static_cast<unsigned char>(plain[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        plain.resize(cut);
    }
    return plain;
}

// The layers of a stack, "telnet(rfc2217),ssl,tcp", split at the commas outside parentheses.
std::vector<std::string_view> Layers(std::string_view stack) {
    std::vector<std::string_view> layers;
    int depth = 0;
    std::size_t start = 0;
    // Runs one step past the end to add the last layer, testing the end before reading a
    // character. In the example above, the commas at 15 and 19 and the end at 23 give three
    // layers; an empty stack gives one empty layer. The views point into the caller's text, which
    // must outlive them.
    for (std::size_t at = 0; at <= stack.size(); ++at) {
        if (at == stack.size() || (stack[at] == ',' && depth == 0)) {
            layers.push_back(stack.substr(start, at - start));
            start = at + 1;
        } else if (stack[at] == '(') {
            ++depth;
        } else if (stack[at] == ')') {
            --depth;
        }
    }
    return layers;
}

// The layer's name before its parenthesis; without one, find returns npos and substr takes the
// whole layer.
std::string_view Kind(std::string_view layer) {
    return layer.substr(0, layer.find('('));
}

} // namespace

std::optional<NetworkPort> PortAnnounced(const Announcement& announcement) {
    std::optional<std::string> stack;
    NetworkPort port;
    const std::size_t records = std::min(announcement.txt.size(), MostRecords);
    for (std::size_t index = 0; index < records; ++index) {
        const std::string& record = announcement.txt[index];
        // Split at the first equals sign, so a value may hold more of them; a record without one
        // is skipped.
        const std::size_t equals = record.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        const std::string key = record.substr(0, equals);
        const std::string value = record.substr(equals + 1);
        if (key == "gensiostack") {
            // If the key is repeated, the last value counts.
            stack = value;
        } else if (key == "product" || key == "manufacturer" || key == "serial" ||
                   key == "idVendor" || key == "idProduct" || key == "devicetype") {
            if (const std::string shown = Plain(value, LongestValue); !shown.empty()) {
                port.identity.emplace_back(key, shown);
            }
        }
    }
    if (!stack) {
        return std::nullopt;
    }
    const std::vector<std::string_view> layers = Layers(*stack);
    const bool telnet = std::any_of(layers.begin(), layers.end(), [](std::string_view layer) {
        return Kind(layer) == "telnet" && layer.find("rfc2217") != std::string_view::npos;
    });
    if (!telnet) {
        return std::nullopt;
    }
    const bool tls = std::any_of(layers.begin(), layers.end(),
                                 [](std::string_view layer) { return Kind(layer) == "ssl"; });
    // Taken as any address the user could write; a link-local one would need its interface.
    const std::string& address = announcement.address;
    // An address with a colon is IPv6 and goes in brackets, which keep its colons apart from the
    // one before the port number.
    const std::optional<NetworkAddress> parsed = ParseNetworkAddress(
        std::string(tls ? "rfc2217s://" : "rfc2217://") +
        (address.find(':') != std::string::npos ? "[" + address + "]" : address) + ":" +
        std::to_string(announcement.port));
    const std::string name = Plain(announcement.name, LongestName);
    // The name is the key by which an entry is later updated or removed, so an empty one is
    // refused.
    if (!parsed || name.empty() || address.starts_with("fe80:")) {
        return std::nullopt;
    }
    port.address = *parsed;
    port.label = name;
    port.found = true;
    port.host = Plain(announcement.host, LongestHost);
    // In the order a local adapter's tooltip gives them.
    std::stable_sort(port.identity.begin(), port.identity.end(), [](const auto& a, const auto& b) {
        // The rank is the key's place in this array: serial, at 2, comes before idVendor, at 3.
        // Repeated keys rank equal and keep the order of their records.
        const auto rank = [](const std::string& key) {
            const char* const order[] = {"product",  "manufacturer", "serial",
                                         "idVendor", "idProduct",    "devicetype"};
            return std::find_if(std::begin(order), std::end(order),
                                [&](const char* k) { return key == k; }) -
                   std::begin(order);
        };
        return rank(a.first) < rank(b.first);
    });
    return port;
}

bool FoundPorts::Announced(const Announcement& announcement) {
    std::optional<NetworkPort> port = PortAnnounced(announcement);
    if (!port) {
        // A service that no longer describes a usable port loses the entry it had under this name.
        // Gone filters the name again, which leaves an already filtered one unchanged.
        return Gone(Plain(announcement.name, LongestName));
    }
    const auto same = std::find_if(ports_.begin(), ports_.end(),
                                   [&](const NetworkPort& p) { return p.label == port->label; });
    if (same == ports_.end()) {
        ports_.push_back(std::move(*port));
        return true;
    }
    // A repeated announcement that says nothing new reports no change; otherwise the newer one
    // replaces the entry in its place.
    if (same->address == port->address && same->host == port->host &&
        same->identity == port->identity) {
        return false;
    }
    *same = std::move(*port);
    return true;
}

bool FoundPorts::Gone(const std::string& name) {
    const std::string label = Plain(name, LongestName);
    const auto gone = std::remove_if(ports_.begin(), ports_.end(),
                                     [&](const NetworkPort& p) { return p.label == label; });
    // Compared before the erase, which invalidates both iterators.
    const bool changed = gone != ports_.end();
    ports_.erase(gone, ports_.end());
    return changed;
}
