#pragma once

#include "linecontrol/KernelUarts.h"

#include <optional>
#include <string>
#include <vector>

struct Udev;
struct udev;
struct udev_monitor;

// The machine's serial ports: the kernel's UARTs, and the USB adapters as udev describes them.
// Reading them touches no device.
struct SerialDevices {
    std::vector<KernelUart> uarts;
    std::vector<SerialAdapter> adapters;
};

SerialDevices FindSerialDevices();
// The adapter the kernel names name (ttyUSB0, ttyACM0), asked of udev alone, without reading the
// list: nothing where there is no such adapter.
std::optional<SerialAdapter> FindAdapter(const std::string& name);
// The device node of that adapter, where there is one, found by its name alone: neither udev nor
// the list is asked, so that switching a port named by its node costs no more than the switch.
std::optional<std::string> AdapterNode(const std::string& name);

// Tells when a serial port comes or goes, as an adapter is plugged in or pulled out.
class SerialMonitor {
  public:
    SerialMonitor();
    ~SerialMonitor();
    SerialMonitor(const SerialMonitor&) = delete;
    SerialMonitor& operator=(const SerialMonitor&) = delete;

    // Turns readable when a port has come or gone; -1 where nothing can tell.
    int Descriptor() const;
    // Takes every event waiting; whether any was of a serial port.
    bool Changed() { return Take(nullptr); }
    // The same, with each adapter that came among them, as udev describes it, in arrived.
    bool Changed(std::vector<SerialAdapter>& arrived) { return Take(&arrived); }

  private:
    bool Take(std::vector<SerialAdapter>* arrived);

    const Udev* lib_;
    udev* udev_;
    udev_monitor* monitor_ = nullptr;
};
