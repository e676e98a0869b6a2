/*
 * Finds the machine's serial ports through libudev and notices when they change. FindSerialDevices
 * takes one snapshot: it scans the tty subsystem, passes ttyS names to DescribeKernelUart and the
 * other port names to Adapter. SerialMonitor shares no state with that scan: its descriptor turns
 * readable on tty events, and Changed drains them and says only whether a port was among them, so
 * a caller must list again to learn what is there.
 */
#include "SerialDevices.h"

#include <libudev.h>
#include <memory>
#include <unistd.h>

namespace {

// The names the kernel gives the ports: 8250-family UARTs, USB serial converters, CDC ACM.
constexpr const char* PortNames[] = {"ttyS*", "ttyUSB*", "ttyACM*"};

// One deleter for the three udev types: each unique_ptr drops the reference that its creating call
// returned.
struct Release {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
};

// libudev gives null for what a device lacks, and a std::string must not be built from null.
std::string Text(const char* text) {
    return text ? text : "";
}

SerialAdapter Adapter(udev_device* device) {
    SerialAdapter adapter{Text(udev_device_get_sysname(device)),
                          Text(udev_device_get_devnode(device)), "", "", ""};
    // Owned by device.
    if (udev_device* usb =
            udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device")) {
        // An attribute the adapter does not report stays empty, as all three do for a port with no
        // USB device above it.
        adapter.product = Text(udev_device_get_sysattr_value(usb, "product"));
        adapter.manufacturer = Text(udev_device_get_sysattr_value(usb, "manufacturer"));
        adapter.serial = Text(udev_device_get_sysattr_value(usb, "serial"));
    }
    return adapter;
}

// The monitor's filter takes a subsystem but no names, so the prefixes of PortNames are tested
// again here: ttyUSB0 passes, tty1 does not. A new kind of port must be added in both places.
bool IsPort(udev_device* device) {
    const std::string name = Text(udev_device_get_sysname(device));
    return name.starts_with("ttyS") || name.starts_with("ttyUSB") || name.starts_with("ttyACM");
}

} // namespace

SerialDevices FindSerialDevices() {
    SerialDevices found;
    const std::unique_ptr<udev, Release> context(udev_new());
    if (!context) {
        return found;
    }
    const std::unique_ptr<udev_enumerate, Release> enumerate(udev_enumerate_new(context.get()));
    udev_enumerate_add_match_subsystem(enumerate.get(), "tty");
    for (const char* name : PortNames) {
        udev_enumerate_add_match_sysname(enumerate.get(), name);
    }
    udev_enumerate_scan_devices(enumerate.get());
    udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get())) {
        const std::unique_ptr<udev_device, Release> device(
            udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
        // A device can vanish between the scan and this lookup, which then gives null.
        if (!device || !udev_device_get_devnode(device.get())) {
            continue;
        }
        const std::string name = Text(udev_device_get_sysname(device.get()));
        if (name.starts_with("ttyS")) {
            udev_device* uart = device.get();
            // Unlike Text, this keeps a missing attribute apart from an empty one.
            const auto attribute = [uart](const char* file) -> std::optional<std::string> {
                const char* value = udev_device_get_sysattr_value(uart, file);
                return value ? std::optional<std::string>(value) : std::nullopt;
            };
            if (auto described =
                    DescribeKernelUart(name, Text(udev_device_get_devnode(uart)), attribute)) {
                found.uarts.push_back(std::move(*described));
            }
        } else if (IsPort(device.get())) {
            found.adapters.push_back(Adapter(device.get()));
        }
    }
    SortByDeviceNumber(found.uarts);
    return found;
}

SerialMonitor::SerialMonitor() : udev_(udev_new()) {
    if (!udev_) {
        return;
    }
    // udev's events come once it has made the device node and given it its group; where no udev
    // daemon runs, only the kernel tells.
    monitor_ = udev_monitor_new_from_netlink(
        udev_, access("/run/udev/control", F_OK) == 0 ? "udev" : "kernel");
    // The filter is set before receiving starts, so that no other subsystem's events are queued.
    // If either step fails, monitor_ is null again: Descriptor then gives -1 and Changed false.
    if (monitor_ &&
        (udev_monitor_filter_add_match_subsystem_devtype(monitor_, "tty", nullptr) != 0 ||
         udev_monitor_enable_receiving(monitor_) != 0)) {
        udev_monitor_unref(monitor_);
        monitor_ = nullptr;
    }
}

SerialMonitor::~SerialMonitor() {
    udev_monitor_unref(monitor_);
    udev_unref(udev_);
}

int SerialMonitor::Descriptor() const {
    return monitor_ ? udev_monitor_get_fd(monitor_) : -1;
}

bool SerialMonitor::Changed() {
    bool changed = false;
    // Reads until nothing is waiting, since one event left behind would keep the descriptor
    // readable. Or-ing the results keeps a port's news when a later event is for some other tty.
    while (monitor_) {
        udev_device* device = udev_monitor_receive_device(monitor_);
        if (!device) {
            break;
        }
        changed |= IsPort(device);
        udev_device_unref(device);
    }
    return changed;
}
