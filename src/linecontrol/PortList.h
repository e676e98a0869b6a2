#pragma once

#include "linecontrol/AdapterIdentity.h"
#include "linecontrol/KernelUarts.h"
#include "linecontrol/NetworkPorts.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// One item of the port list: its text, the UART base it selects, the kernel's device of it, and
// what the kernel knows of it.
struct PortItem {
    std::string text;
    // 0 for a port that I/O ports cannot reach.
    std::uint16_t base;
    // Empty where the kernel says nothing.
    std::string tooltip;
    // The device node through which the kernel's driver switches its lines; empty where the
    // kernel has no working UART there.
    std::string device;
    // An adapter's own: what tells it from every other adapter, under whatever name the kernel
    // gives it (its serial number, or where it has none, the USB port it is plugged into), and
    // what it calls itself, for messages. Empty for a UART.
    std::string adapter = {};
    std::string adapterName = {};
    // An adapter's kernel driver, "ftdi_sio"; empty for a UART, which the 8250's drives.
    std::string driver = {};
    // Whether the kernel writes its console to it.
    bool console = false;
    // A port served over the network: its address, rfc2217://HOST:PORT; empty for this
    // machine's own.
    std::string network = {};
    // Found announced on the network, and what its server says of the adapter behind it; the name
    // it was announced by, where its text also says where it is.
    bool found = false;
    std::string name = {};
    std::vector<std::pair<std::string, std::string>> identity = {};
    // An adapter's USB identity, which a preset names, and the lines its preset gives it at
    // plug-in, where it has one. Nothing for a UART.
    std::optional<AdapterIdentity> usb = {};
    std::optional<std::vector<LineDevice::Change>> preset = {};
};

// Whether two items are the same adapter, perhaps under another name: the same kind of adapter
// with the same serial number, or, where it has none, plugged into the same USB port.
bool SameAdapter(const PortItem& a, const PortItem& b);

// How an item's lines are switched: in the UART's registers through the line broker, through the
// kernel's driver of its device, or neither, where a click on a port with registers is refused
// with the reason the broker gave.
enum class Route { Registers, Driver, Network, None };

// The registers wherever the broker reaches them and the item has any, else the kernel's driver
// wherever it has a device for the item.
Route RouteOf(const PortItem& item, bool registersReachable);
// The item's tooltip, with what switches its lines added, and whether the keeper holds it open
// (or, for a network port, its connection).
std::string RouteTooltip(const PortItem& item, Route route, bool kept = false);

// "COM 1" to "COM 4" at the PC's bases, whatever the kernel says; then one item for each further
// UART the kernel registered, in device order, by its device name: those in I/O space, selecting
// the base it registered, then the memory-mapped ones; then the USB adapters, in device order.
// Each item's tooltip is what the kernel knows of the port. Where the kernel says nothing of its
// UARTs, the four COM items have no tooltip and no device.
// An adapter's item, as the list shows it: with its preset, where presets give it one.
PortItem AdapterItem(const SerialAdapter& adapter, const std::vector<AdapterPreset>& presets = {});

std::vector<PortItem> ListPorts(const std::vector<KernelUart>& uarts,
                                const std::vector<SerialAdapter>& adapters = {},
                                const std::vector<AdapterPreset>& presets = {});

// The network ports, to follow the machine's own: each by its label (a found port's is the name
// its server announced), else its address; a found port's tooltip says what its server says of
// the adapter behind it.
std::vector<PortItem> NetworkItems(const std::vector<NetworkPort>& ports);

// Whether an item can be chosen: something can switch its lines.
inline bool Selectable(const PortItem& item) {
    return item.base != 0 || !item.device.empty() || !item.network.empty();
}

// The bases that the list lets the user choose: the UARTs the line broker serves.
std::vector<std::uint16_t> SelectableBases(const std::vector<PortItem>& items);

// This machine's UARTs, as the kernel's sysfs says; the line broker's list.
inline std::vector<PortItem> MachinePorts() {
    return ListPorts(ReadKernelUarts());
}
