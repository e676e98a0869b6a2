#include "discovery/SerialDevices.h"

#include "discovery/Udev.h"

#include <cstdlib>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Only what a loaded library made is ever released.
struct Release {
    void operator()(udev* u) const { LoadUdev()->udev_unref(u); }
    void operator()(udev_device* d) const { LoadUdev()->udev_device_unref(d); }
};

std::string Text(const char* text) {
    return text ? text : "";
}

SerialAdapter Adapter(const Udev& lib, udev_device* device) {
    SerialAdapter adapter{Text(lib.udev_device_get_sysname(device)),
                          Text(lib.udev_device_get_devnode(device)), "", "", ""};
    // Owned by device.
    if (udev_device* usb =
            lib.udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device")) {
        adapter.product = Text(lib.udev_device_get_sysattr_value(usb, "product"));
        adapter.manufacturer = Text(lib.udev_device_get_sysattr_value(usb, "manufacturer"));
        adapter.serial = Text(lib.udev_device_get_sysattr_value(usb, "serial"));
        adapter.vendorProduct = Text(lib.udev_device_get_sysattr_value(usb, "idVendor")) + ":" +
                                Text(lib.udev_device_get_sysattr_value(usb, "idProduct"));
        // The USB device's name is where it is plugged in: bus, then each port on the way.
        adapter.usbPath = Text(lib.udev_device_get_sysname(usb));
    }
    if (udev_device* interface =
            lib.udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_interface")) {
        adapter.interface = static_cast<unsigned>(std::strtoul(
            Text(lib.udev_device_get_sysattr_value(interface, "bInterfaceNumber")).c_str(), nullptr,
            16));
    }
    // The nearest device above the tty with a driver: the USB serial port, or the ACM interface.
    for (udev_device* above = lib.udev_device_get_parent(device); above;
         above = lib.udev_device_get_parent(above)) {
        if (const char* driver = lib.udev_device_get_driver(above)) {
            adapter.driver = driver;
            break;
        }
    }
    return adapter;
}

// The names the kernel gives adapters: USB serial converters, CDC ACM.
bool IsAdapter(const std::string& name) {
    return name.starts_with("ttyUSB") || name.starts_with("ttyACM");
}

// A number after the kind, and nothing else, so that no path can be made of it.
bool IsAdapterName(const std::string& name) {
    const auto number = name.find_first_of("0123456789");
    return IsAdapter(name) && number == 6 &&
           name.find_first_not_of("0123456789", number) == std::string::npos;
}

bool IsPort(const std::string& name) {
    return name.starts_with("ttyS") || IsAdapter(name);
}

} // namespace

// The kernel's own list names every port; udev is asked only of adapters, for what their USB
// device says of itself. The UARTs are read as the line broker reads them.
SerialDevices FindSerialDevices() {
    constexpr const char* ttyClass = "/sys/class/tty";
    SerialDevices found;
    const Udev* lib = nullptr;
    std::unique_ptr<udev, Release> context;
    for (const std::string& name : TtyNames(ttyClass)) {
        if (auto uart = ReadKernelUart(ttyClass, name)) {
            found.uarts.push_back(std::move(*uart));
            continue;
        }
        if (!IsAdapter(name)) {
            continue;
        }
        if (!context) {
            lib = LoadUdev();
            context.reset(lib ? lib->udev_new() : nullptr);
        }
        const std::unique_ptr<udev_device, Release> device(
            context
                ? lib->udev_device_new_from_subsystem_sysname(context.get(), "tty", name.c_str())
                : nullptr);
        if (device && lib->udev_device_get_devnode(device.get())) {
            found.adapters.push_back(Adapter(*lib, device.get()));
        }
    }
    SortByDeviceNumber(found.uarts);
    return found;
}

std::optional<std::string> AdapterNode(const std::string& name) {
    struct stat node {};
    const std::string path = "/dev/" + name;
    if (!IsAdapterName(name) || stat(path.c_str(), &node) != 0 || !S_ISCHR(node.st_mode)) {
        return std::nullopt;
    }
    return path;
}

std::optional<SerialAdapter> FindAdapter(const std::string& name) {
    if (!IsAdapterName(name)) {
        return std::nullopt;
    }
    const Udev* const lib = LoadUdev();
    const std::unique_ptr<udev, Release> context(lib ? lib->udev_new() : nullptr);
    const std::unique_ptr<udev_device, Release> device(
        context ? lib->udev_device_new_from_subsystem_sysname(context.get(), "tty", name.c_str())
                : nullptr);
    if (!device || !lib->udev_device_get_devnode(device.get())) {
        return std::nullopt;
    }
    return Adapter(*lib, device.get());
}

SerialMonitor::SerialMonitor() : lib_(LoadUdev()), udev_(lib_ ? lib_->udev_new() : nullptr) {
    if (!udev_) {
        return;
    }
    // udev's events come once it has made the device node and given it its group; where no udev
    // daemon runs, only the kernel tells.
    monitor_ = lib_->udev_monitor_new_from_netlink(
        udev_, access("/run/udev/control", F_OK) == 0 ? "udev" : "kernel");
    if (monitor_ &&
        (lib_->udev_monitor_filter_add_match_subsystem_devtype(monitor_, "tty", nullptr) != 0 ||
         lib_->udev_monitor_enable_receiving(monitor_) != 0)) {
        lib_->udev_monitor_unref(monitor_);
        monitor_ = nullptr;
    }
}

SerialMonitor::~SerialMonitor() {
    if (udev_) {
        lib_->udev_monitor_unref(monitor_);
        lib_->udev_unref(udev_);
    }
}

int SerialMonitor::Descriptor() const {
    return monitor_ ? lib_->udev_monitor_get_fd(monitor_) : -1;
}

bool SerialMonitor::Take(std::vector<SerialAdapter>* arrived) {
    bool changed = false;
    while (monitor_) {
        const std::unique_ptr<udev_device, Release> device(
            lib_->udev_monitor_receive_device(monitor_));
        if (!device) {
            break;
        }
        const std::string name = Text(lib_->udev_device_get_sysname(device.get()));
        changed |= IsPort(name);
        if (arrived && IsAdapterName(name) &&
            Text(lib_->udev_device_get_action(device.get())) == "add" &&
            lib_->udev_device_get_devnode(device.get())) {
            arrived->push_back(Adapter(*lib_, device.get()));
        }
    }
    return changed;
}
