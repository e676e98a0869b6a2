#include "command/PortChoice.h"

#include "command/LineArguments.h"
#include "command/PortListing.h"
#include "discovery/FoundPorts.h"
#include "routes/driver/DeviceLines.h"
#include "routes/network/KeptNetworkLines.h"
#include "routes/registers/RegisterLines.h"

#include <algorithm>
#include <cctype>

namespace {

std::string DeviceName(const std::string& node) {
    return node.substr(node.rfind('/') + 1);
}

// COMn, ttyS*, ttyUSB*, ttyACM* and /dev/…: this machine's devices alone, never a name that
// someone on the network announced.
bool LocalName(const std::string& port) {
    std::string upper = port;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return upper.starts_with("COM") || port.starts_with("tty") || port.starts_with("/dev/");
}

bool Names(const PortItem& item, const std::string& port) {
    if (!item.network.empty()) {
        // A name that two services are announced by, however they differ, names both.
        return port == item.network ||
               ((port == item.text ||
                 (!item.name.empty() && Reading(port) == Reading(item.name))) &&
                !(item.found && LocalName(port)));
    }
    std::string upper = port;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (upper.starts_with("COM")) {
        return upper == ArgumentName(item) || upper == item.text;
    }
    return port == item.text ||
           (!item.device.empty() && (port == item.device || port == DeviceName(item.device)));
}

} // namespace

std::unique_ptr<LineDevice> ChoosePort(const std::string& port, LineEnvironment& env,
                                       const std::function<bool()>& reachable) {
    using Line = LineDevice::Line;
    std::optional<PortItem> item;
    if (const std::optional<NetworkAddress> address = ParseNetworkAddress(port)) {
        item = NetworkItems({NetworkPort{*address, {}}}).front();
    } else if (env.named) {
        item = env.named(port);
    }
    if (!item) {
        std::vector<PortItem> items = env.ports();
        auto listed = std::find_if(items.begin(), items.end(),
                                   [&](const PortItem& i) { return Names(i, port); });
        // Only a name the machine and the user's list lack, and that names no device of this
        // machine's, is looked for on the network.
        if (listed == items.end() && LocalName(port)) {
            throw UsageError("unknown port \"" + port +
                             "\": this machine has none, and an adapter may be unplugged; "
                             "rs232tavrel-line list shows the ports there are");
        }
        if (listed == items.end() && env.announced) {
            items = env.announcedAs ? env.announcedAs(port) : env.announced();
            listed = std::find_if(items.begin(), items.end(),
                                  [&](const PortItem& i) { return Names(i, port); });
        }
        if (listed == items.end() || !Selectable(*listed)) {
            throw UsageError("unknown port \"" + port +
                             "\": rs232tavrel-line list shows the ports there are");
        }
        // Two services announced alike are never taken one for the other.
        if (const auto other = std::find_if(listed + 1, items.end(),
                                            [&](const PortItem& i) { return Names(i, port); });
            other != items.end()) {
            throw UsageError("\"" + port + "\" names more than one port, " + listed->network +
                             " and " + other->network + ": name the one you mean by its address");
        }
        item = *listed;
    }
    UsePorts(env.registers);
    switch (RouteOf(*item, reachable())) {
    case Route::Driver:
        // Where the open may have raised DTR and RTS, nothing is known of what they were:
        // off is the side that keys nothing.
        return std::make_unique<DeviceLines>(
            item->device, [](Line) { return false; }, env.tty,
            [&env, device = item->device, known = item->adapterName] {
                return known.empty() && env.adapterName ? env.adapterName(device) : known;
            },
            env.keeper);
    case Route::Network:
        return std::make_unique<KeptNetworkLines>(*ParseNetworkAddress(item->network), env.keeper);
    case Route::Registers:
    case Route::None:
        // Where neither route reaches the port, its registers' refusal says why.
        return std::make_unique<RegisterLines>(item->base, item->text);
    }
    return nullptr;
}

PortItem LocalPort(const std::string& port, LineEnvironment& env) {
    const std::vector<PortItem> items = env.ports();
    const auto listed = std::find_if(items.begin(), items.end(), [&](const PortItem& item) {
        return item.network.empty() && Names(item, port);
    });
    if (listed == items.end()) {
        throw UsageError("unknown port \"" + port +
                         "\": this machine has none, and an adapter may be unplugged; "
                         "rs232tavrel-line list shows the ports there are");
    }
    return *listed;
}
