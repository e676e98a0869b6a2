/*
 * Turns service announcements from the network into ports that can be switched, and keeps the list
 * of them. An announcement first passes through PortAnnounced, which reads its TXT records, checks
 * the stack and the address, and builds a port from cleaned text. FoundPorts keeps each accepted
 * port under its exact announced name in found_, and Rebuild derives ports_ from that after each
 * change. Reading gives the folded form by which Rebuild finds labels that look alike. Nothing
 * here takes a lock, so calls that change the list must not overlap others.
 */
#include "discovery/FoundPorts.h"

#include "linecontrol/Utf8.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <netinet/in.h>

namespace {

// A service's name is one DNS label; a host's, a DNS name; a TXT value is shown, not kept whole.
constexpr std::size_t LongestName = 63;
constexpr std::size_t LongestHost = 253;
constexpr std::size_t LongestValue = 64;
// No server has more to say of a port than this.
constexpr std::size_t MostRecords = 32;

// Shown as it is, but for what would act rather than show (VisibleText), cut to most bytes.
std::string Plain(std::string_view text, std::size_t most) {
    return VisibleText(text, most);
}

} // namespace

std::string Reading(std::string_view shown) {
    std::string reading;
    for (std::size_t at = 0; at < shown.size();) {
        // An escape is a backslash, a u and four more bytes, all dropped unseen. With fewer than
        // six bytes left, the backslash is read as an ordinary character.
        if (shown.substr(at).starts_with("\\u") && at + 6 <= shown.size()) {
            at += 6;
        } else if (shown.substr(at).starts_with("\xef\xbf\xbd")) {
            // U+FFFD, the replacement character, three bytes in UTF-8.
            at += 3;
        } else if (shown.substr(at).starts_with("\xc2\xa0")) {
            // U+00A0, the no-break space; the next case takes U+202F and U+2007, the narrow and
            // figure spaces.
            reading += ' ';
            at += 2;
        } else if (shown.substr(at).starts_with("\xe2\x80\xaf") ||
                   shown.substr(at).starts_with("\xe2\x80\x87")) {
            reading += ' ';
            at += 3;
        } else {
            // The cast matters: tolower is undefined for a negative char, which a byte of a UTF-8
            // sequence may be.
            reading += static_cast<char>(std::tolower(static_cast<unsigned char>(shown[at])));
            ++at;
        }
    }
    std::string folded;
    for (const char c : reading) {
        if (c != ' ' || (!folded.empty() && folded.back() != ' ')) {
            folded += c;
        }
    }
    while (!folded.empty() && folded.back() == ' ') {
        folded.pop_back();
    }
    return folded;
}

namespace {

// Whether a server may be at the address, elsewhere on the network: not this machine's own
// loopback, nor an unspecified, multicast, broadcast or link-local address, which would need an
// interface to be reached.
bool ServerAddress(const std::string& address) {
    in_addr v4{};
    in6_addr v6{};
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1) {
        const std::uint32_t host = ntohl(v4.s_addr);
        const unsigned first = host >> 24;
        return first != 0 && first != 127 && first < 224 && (host >> 16) != 0xA9FE;
    }
    if (inet_pton(AF_INET6, address.c_str(), &v6) != 1) {
        return false;
    }
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
        char text[INET_ADDRSTRLEN];
        return inet_ntop(AF_INET, &v6.s6_addr[12], text, sizeof text) && ServerAddress(text);
    }
    return !IN6_IS_ADDR_UNSPECIFIED(&v6) && !IN6_IS_ADDR_LOOPBACK(&v6) &&
           !IN6_IS_ADDR_MULTICAST(&v6) && !IN6_IS_ADDR_LINKLOCAL(&v6);
}

// The layers of a stack, "telnet(rfc2217),ssl,tcp", split at the commas outside parentheses.
std::vector<std::string_view> Layers(std::string_view stack) {
    // The views point into the caller's text, which must outlive them.
    std::vector<std::string_view> layers;
    int depth = 0;
    std::size_t start = 0;
    // Runs one step past the end, so that the last layer is pushed too; an empty stack gives one
    // empty layer.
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

std::string_view Kind(std::string_view layer) {
    return layer.substr(0, layer.find('('));
}

} // namespace

std::optional<NetworkPort> PortAnnounced(const Announcement& announcement) {
    // Unset means no record named a stack, which differs from a record with an empty one.
    std::optional<std::string> stack;
    NetworkPort port;
    const std::size_t records = std::min(announcement.txt.size(), MostRecords);
    for (std::size_t index = 0; index < records; ++index) {
        const std::string& record = announcement.txt[index];
        const std::size_t equals = record.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        // Split at the first equals sign, so a value may hold more of them.
        const std::string key = record.substr(0, equals);
        const std::string value = record.substr(equals + 1);
        if (key == "gensiostack") {
            // Two stacks that differ say nothing that can be taken.
            if (stack && *stack != value) {
                return std::nullopt;
            }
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
    // Taken as any address the user could write, where a server elsewhere may be.
    const std::string& address = announcement.address;
    const std::optional<NetworkAddress> parsed = ParseNetworkAddress(
        std::string(tls ? "rfc2217s://" : "rfc2217://") +
        (address.find(':') != std::string::npos ? "[" + address + "]" : address) + ":" +
        std::to_string(announcement.port));
    const std::string name = Plain(announcement.name, LongestName);
    if (!parsed || name.empty() || !ServerAddress(address)) {
        return std::nullopt;
    }
    port.address = *parsed;
    port.label = name;
    port.found = true;
    port.host = Plain(announcement.host, LongestHost);
    // In the order a local adapter's tooltip gives them.
    std::stable_sort(port.identity.begin(), port.identity.end(), [](const auto& a, const auto& b) {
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
    // A service that now announces something unusable loses the port it had; the result is true
    // only if there was one.
    if (!port) {
        return Gone(announcement.name);
    }
    const auto same = std::find_if(found_.begin(), found_.end(),
                                   [&](const Found& f) { return f.name == announcement.name; });
    if (same == found_.end()) {
        found_.push_back({announcement.name, std::move(*port)});
    } else if (same->port.address == port->address && same->port.host == port->host &&
               same->port.identity == port->identity) {
        return false;
    } else {
        // Replaced in place, so the port keeps its position in the list.
        same->port = std::move(*port);
    }
    Rebuild();
    return true;
}

bool FoundPorts::Gone(const std::string& name) {
    const auto gone = std::remove_if(found_.begin(), found_.end(),
                                     [&](const Found& f) { return f.name == name; });
    const bool changed = gone != found_.end();
    found_.erase(gone, found_.end());
    if (changed) {
        Rebuild();
    }
    return changed;
}

// Where two read alike, each says where it is.
void FoundPorts::Rebuild() {
    // Built afresh from found_, whose labels never carry a place, so a label loses its suffix once
    // its lookalike has gone.
    ports_.clear();
    for (const Found& each : found_) {
        NetworkPort port = each.port;
        const std::string reading = Reading(port.label);
        // The count includes the port itself, hence more than one.
        if (std::count_if(found_.begin(), found_.end(), [&](const Found& other) {
                return Reading(other.port.label) == reading;
            }) > 1) {
            // Keeps the label as it was before the place is added.
            port.name = port.label;
            port.label += " · " + (port.host.empty() ? port.address.host : port.host) + ":" +
                          std::to_string(port.address.port);
        }
        ports_.push_back(std::move(port));
    }
}
