#pragma once

#include "discovery/AnnouncedPorts.h"
#include "discovery/SerialDevices.h"
#include "window/PortWatch.h"

#include <functional>
#include <future>
#include <memory>
#include <vector>

// The network ports in the user's list; a line that names none is left out, as the command's
// list says.
std::vector<NetworkPort> ListedNetworkPorts();

// This machine's ports, followed as adapters are plugged in and pulled out, then the user's
// network ports. The monitor and the first list are made on a thread of their own while the
// toolkit starts: the monitor first, so that no adapter comes or goes unseen in between.
class MachinePortWatch final : public PortWatch {
  public:
    // find reads the machine's ports, and network the user's list, each time the list is asked
    // for; neither connects to anything.
    explicit MachinePortWatch(
        std::function<SerialDevices()> find = FindSerialDevices,
        std::function<std::vector<NetworkPort>()> network = ListedNetworkPorts);
    std::vector<PortItem> List() override;
    int Descriptor() override;
    bool Changed() override { return monitor_ && monitor_->Changed(); }
    int Browse() override;
    bool Found() override { return announced_ && announced_->ConsumeChange(); }

  private:
    struct First {
        std::unique_ptr<SerialMonitor> monitor;
        SerialDevices devices;
    };
    SerialDevices AwaitFirstList();

    std::function<SerialDevices()> find_;
    std::function<std::vector<NetworkPort>()> network_;
    std::future<First> first_;
    std::unique_ptr<SerialMonitor> monitor_;
    std::unique_ptr<AnnouncedPorts> announced_;
};
