#pragma once

#include "PortList.h"
#include "SerialDevices.h"

#include <future>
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
};

// This machine's ports as udev knows them, followed as adapters are plugged in and pulled out.
// The first list is read on a thread of its own from the start, while the toolkit starts.
class MachinePortWatch final : public PortWatch {
  public:
    MachinePortWatch() : first_(std::async(std::launch::async, FindSerialDevices)) {}
    std::vector<PortItem> List() override {
        const SerialDevices devices = first_.valid() ? first_.get() : FindSerialDevices();
        return ListPorts(devices.uarts, devices.adapters);
    }
    int Descriptor() override { return monitor_.Descriptor(); }
    bool Changed() override { return monitor_.Changed(); }

  private:
    std::future<SerialDevices> first_;
    SerialMonitor monitor_;
};
