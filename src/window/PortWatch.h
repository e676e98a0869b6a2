#pragma once

#include "discovery/AnnouncedPorts.h"
#include "discovery/SerialDevices.h"
#include "linecontrol/PortList.h"

#include <functional>
#include <future>
#include <memory>
#include <vector>

// The port list, and news of ports that come and go.
class PortWatch {
  public:
    virtual ~PortWatch() = default;
    virtual std::vector<PortItem> List() = 0;
    // Turns readable when the list may have changed; -1 where it never does.
    virtual int Descriptor() = 0;
    // Takes the news waiting; whether the list changed.
    virtual bool Changed() = 0;
    // Starts looking for the ports that servers announce on the network, unless the user turned
    // that off: a descriptor that turns readable as they come and go, -1 where none are looked
    // for. Found turns that news into whether the list changed.
    virtual int Browse() { return -1; }
    virtual bool Found() { return false; }
};

// The network ports in the user's list; a line that names none is left out, as the command's
// list says.
inline std::vector<NetworkPort> ListedNetworkPorts() {
    std::vector<std::string> problems;
    return UserNetworkPorts(problems);
}

// This machine's ports, followed as adapters are plugged in and pulled out, then the user's
// network ports. The monitor and the first list are made on a thread of their own while the
// toolkit starts: the monitor first, so that no adapter comes or goes unseen in between.
class MachinePortWatch final : public PortWatch {
  public:
    // find reads the machine's ports, and network the user's list, each time the list is asked
    // for; neither connects to anything.
    explicit MachinePortWatch(
        std::function<SerialDevices()> find = FindSerialDevices,
        std::function<std::vector<NetworkPort>()> network = ListedNetworkPorts)
        : find_(std::move(find)), network_(std::move(network)),
          first_(std::async(std::launch::async, [this] {
              auto monitor = std::make_unique<SerialMonitor>();
              return First{std::move(monitor), find_()};
          })) {}
    std::vector<PortItem> List() override {
        const SerialDevices devices = first_.valid() ? AwaitFirstList() : find_();
        std::vector<PortItem> items = ListPorts(devices.uarts, devices.adapters);
        for (PortItem& item : NetworkItems(WithFound(
                 network_(), announced_ ? announced_->Ports() : std::vector<NetworkPort>{}))) {
            items.push_back(std::move(item));
        }
        return items;
    }
    int Descriptor() override {
        if (first_.valid()) {
            AwaitFirstList();
        }
        return monitor_->Descriptor();
    }
    bool Changed() override { return monitor_ && monitor_->Changed(); }
    int Browse() override {
        if (!announced_ && NetworkBrowsingWanted()) {
            announced_ = std::make_unique<AnnouncedPorts>();
        }
        return announced_ ? announced_->Descriptor() : -1;
    }
    bool Found() override { return announced_ && announced_->ConsumeChange(); }

  private:
    struct First {
        std::unique_ptr<SerialMonitor> monitor;
        SerialDevices devices;
    };
    SerialDevices AwaitFirstList() {
        First first = first_.get();
        monitor_ = std::move(first.monitor);
        return std::move(first.devices);
    }

    std::function<SerialDevices()> find_;
    std::function<std::vector<NetworkPort>()> network_;
    std::future<First> first_;
    std::unique_ptr<SerialMonitor> monitor_;
    std::unique_ptr<AnnouncedPorts> announced_;
};
