#pragma once

#include "PortList.h"
#include "SerialDevices.h"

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
class MachinePortWatch final : public PortWatch {
  public:
    std::vector<PortItem> List() override {
        const SerialDevices devices = FindSerialDevices();
        return ListPorts(devices.uarts, devices.adapters);
    }
    int Descriptor() override { return monitor_.Descriptor(); }
    bool Changed() override { return monitor_.Changed(); }

  private:
    SerialMonitor monitor_;
};
