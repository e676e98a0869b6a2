/*
 * Joins the machine's devices, the user's network ports and, once Browse has started looking, the
 * announced ones into one list. Whichever of List and Descriptor is called first consumes first_,
 * and with it gets the monitor.
 */
#include "window/MachinePortWatch.h"

#include "settings/NetworkPortsFile.h"
#include "settings/PresetsFile.h"
#include "settings/Settings.h"

std::vector<NetworkPort> ListedNetworkPorts() {
    std::vector<std::string> problems;
    return UserNetworkPorts(problems);
}

// The thread reads find_ as soon as it starts, so find_ must stay declared before first_.
MachinePortWatch::MachinePortWatch(std::function<SerialDevices()> find,
                                   std::function<std::vector<NetworkPort>()> network)
    : find_(std::move(find)), network_(std::move(network)),
      first_(std::async(std::launch::async, [this] {
          auto monitor = std::make_unique<SerialMonitor>();
          return First{std::move(monitor), find_()};
      })) {}

std::vector<PortItem> MachinePortWatch::List() {
    const SerialDevices devices = first_.valid() ? AwaitFirstList() : find_();
    std::vector<std::string> problems;
    std::vector<PortItem> items = ListPorts(devices.uarts, devices.adapters, UserPresets(problems));
    for (PortItem& item : NetworkItems(WithFound(
             network_(), announced_ ? announced_->Ports() : std::vector<NetworkPort>{}))) {
        items.push_back(std::move(item));
    }
    return items;
}

int MachinePortWatch::Descriptor() {
    // Called before List, this keeps only the monitor; List then reads the devices anew.
    if (first_.valid()) {
        AwaitFirstList();
    }
    return monitor_->Descriptor();
}

int MachinePortWatch::Browse() {
    if (!announced_ && NetworkBrowsingWanted()) {
        announced_ = std::make_unique<AnnouncedPorts>();
    }
    return announced_ ? announced_->Descriptor() : -1;
}

SerialDevices MachinePortWatch::AwaitFirstList() {
    // Waits for the thread, raises again what it raised, and leaves first_ invalid.
    First first = first_.get();
    monitor_ = std::move(first.monitor);
    return std::move(first.devices);
}
