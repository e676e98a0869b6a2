/*
 * Keeps one lines object for each port in a map for its route, and hands out pointers to it.
 * Releasing closes an entry without erasing it, so those pointers stay valid as long as this
 * object lives. ReleaseGone closes the lines of missing adapters, or notes them in leaving_ while
 * a request uses them, and Answered then finishes the closing.
 */
#include "window/ChosenPorts.h"

#include <algorithm>

ChosenPorts::ChosenPorts(TtyCalls& tty, KeeperLink* keeper, DeviceLines::Restore restore)
    : tty_(tty), keeper_(keeper), restore_(std::move(restore)) {}

LineDevice* ChosenPorts::Of(const PortItem& port, Route route,
                            const std::optional<PortItem>& unplugged) {
    if (route == Route::Network) {
        std::unique_ptr<KeptNetworkLines>& lines = network_[port.network];
        if (!lines) {
            lines = std::make_unique<KeptNetworkLines>(*ParseNetworkAddress(port.network), keeper_);
        }
        return lines.get();
    }
    if (route != Route::Driver) {
        if (port.base == 0) {
            return nullptr;
        }
        // Builds the lines only where the base is new; a map's elements do not move, so the
        // address holds when others are added.
        return &registers_.try_emplace(port.base, port.base, port.text).first->second;
    }
    if (unplugged && SameAdapter(port, *unplugged)) {
        return &unplugged_.try_emplace(port.device, port.device).first->second;
    }
    std::unique_ptr<DeviceLines>& device = devices_[{port.device, port.adapter}];
    if (!device) {
        // The name is copied into the function, as port is only the caller's reference and may be
        // gone when it is called.
        device = std::make_unique<DeviceLines>(
            port.device, restore_, tty_, [name = port.adapterName] { return name; }, keeper_);
    }
    return device.get();
}

void ChosenPorts::ReleaseGone(const std::vector<PortItem>& now,
                              const std::function<void(LineDevice&)>& letting,
                              const std::function<bool(const LineDevice&)>& inUse) {
    for (auto& [opened, lines] : devices_) {
        // Node and adapter must both match: another adapter that took over the same node does not
        // keep the old one's lines open.
        if (std::none_of(now.begin(), now.end(), [&](const PortItem& port) {
                return port.device == opened.first && port.adapter == opened.second;
            })) {
            letting(*lines);
            if (inUse(*lines)) {
                leaving_.insert(lines.get());
                continue;
            }
            lines->Release();
            kept_.erase(opened.first);
        }
    }
}

void ChosenPorts::Answered(const LineDevice& lines) {
    // Lines that were not waiting to be closed stay open.
    if (leaving_.erase(&lines) == 0) {
        return;
    }
    for (auto& [opened, device] : devices_) {
        if (device.get() == &lines) {
            device->Release();
            kept_.erase(opened.first);
        }
    }
}

bool ChosenPorts::Kept(const PortItem& port) const {
    // Network addresses and device nodes share the one set.
    return kept_.contains(port.network.empty() ? port.device : port.network);
}

bool ChosenPorts::NoteKept(const LineDevice& lines) {
    return kept_.insert(lines.Port()).second;
}
