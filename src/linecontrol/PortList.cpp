/*
 * Builds the list of ports the user can choose from, decides how each is switched, and words the
 * tooltip that says so. ListPorts puts the COM ports first, then the kernel's other I/O port
 * UARTs, the memory-mapped ones and the adapters; NetworkItems makes the items of served ports.
 * RouteOf reads the fields these fill: an address in network, a base other than 0, or a device.
 * RouteTooltip then takes the route chosen and adds what an open of the port would move.
 */
#include "linecontrol/PortList.h"

#include "linecontrol/SerialPorts.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <linux/serial_core.h>

namespace {

const char* const ComItems[] = {"COM 1", "COM 2", "COM 3", "COM 4"};
// ListPorts walks both arrays by one index, so a base without a name would read past the end of
// ComItems.
static_assert(std::size(ComItems) == ComPortBases.size());

// The kernel's own names for the 8250 family's types, as it prints them when it finds a port.
std::string TypeName(int type) {
    switch (type) {
    case PORT_8250:
        return "8250";
    case PORT_16450:
        return "16450";
    case PORT_16550:
        return "16550";
    case PORT_16550A:
        return "16550A";
    case PORT_CIRRUS:
        return "Cirrus";
    case PORT_16650:
        return "ST16650";
    case PORT_16650V2:
        return "ST16650V2";
    case PORT_16750:
        return "TI16750";
    case PORT_STARTECH:
        return "Startech";
    case PORT_16C950:
        return "16C950/954";
    case PORT_16654:
        return "ST16654";
    case PORT_16850:
        return "XR16850";
    case PORT_RSA:
        return "RSA";
    case PORT_NS16550A:
        return "NS16550A";
    case PORT_XR17D15X:
        return "XR17D15X";
    case PORT_XR17V35X:
        return "XR17V35X";
    default:
        // A type without a name here is still shown, by its number.
        return "UART type " + std::to_string(type);
    }
}

std::string Hex(unsigned long value) {
    // Room enough for a 64-bit value: 0x, sixteen digits and the closing null make 19 characters.
    char text[24];
    std::snprintf(text, sizeof text, "0x%lX", value);
    return text;
}

// The kernel registered the port and said how it is reached.
bool Known(const KernelUart& uart) {
    // All three must be present, as the functions below read them without asking again. A port of
    // 0 still counts as known here; ListPorts sorts it out itself.
    return uart.port && uart.ioType && uart.type;
}

bool FoundAt(const KernelUart& uart, unsigned long base) {
    // The type is not looked at, so a place kept with no UART in it is found too, and ComPort can
    // tell it from a base the kernel does not list.
    return Known(uart) && *uart.ioType == SERIAL_IO_PORT && *uart.port == base;
}

bool MemoryMapped(const KernelUart& uart) {
    // The kernel numbers I/O port access 0, HUB6 access 1 and the memory kinds from 2 up. A HUB6
    // port is therefore neither memory-mapped here nor found by its base.
    return Known(uart) && *uart.ioType >= SERIAL_IO_MEM && *uart.type != PORT_UNKNOWN;
}

// The caller must have checked Known. A UART ttyS0 of type 16550A at port 0x3F8 with IRQ 4 reads
// "ttyS0 · 16550A · I/O 0x3F8 · IRQ 4". An IRQ that was not reported is left out, while one
// reported as 0 is written as none.
std::string Describe(const KernelUart& uart) {
    std::string text = uart.device + " · " + TypeName(*uart.type);
    if (MemoryMapped(uart)) {
        text += " · memory-mapped";
        if (uart.iomemBase.value_or(0) != 0) {
            text += " at " + Hex(*uart.iomemBase);
        }
        return text;
    }
    text += " · I/O " + Hex(*uart.port);
    if (uart.irq) {
        text += *uart.irq == 0 ? " · no IRQ" : " · IRQ " + std::to_string(*uart.irq);
    }
    if (uart.console) {
        text += " · the kernel's console";
    }
    return text;
}

// Matched by base, never by device number: a card may take the slot of a legacy port that the
// machine lacks. A place the kernel kept with no UART in it has a device that switches nothing.
PortItem ComPort(const char* text, const std::vector<KernelUart>& uarts, std::uint16_t base) {
    const auto uart = std::find_if(uarts.begin(), uarts.end(),
                                   [base](const KernelUart& u) { return FoundAt(u, base); });
    // The item keeps its base but gets no device, here and in the next case. RouteOf can then
    // still choose the registers where they are reachable, but never the driver.
    if (uart == uarts.end()) {
        return {text, base, "the kernel found no UART here", ""};
    }
    if (*uart->type == PORT_UNKNOWN) {
        return {text, base, uart->device + " · the kernel found no UART here", ""};
    }
    return {text, base, Describe(*uart), uart->node, "", "", "", uart->console};
}

std::string Describe(const SerialAdapter& adapter) {
    std::string text = adapter.device;
    for (const std::string* said : {&adapter.product, &adapter.manufacturer}) {
        if (!said->empty()) {
            text += " · " + *said;
        }
    }
    if (!adapter.serial.empty()) {
        text += " · serial number " + adapter.serial;
    }
    return text;
}

std::string Identity(const SerialAdapter& adapter) {
    // This text is what SameAdapter compares. With a serial number the adapter is known again in
    // whichever USB socket it sits; without one it is told by its USB path, so moving it makes it
    // another adapter.
    const std::string kind = adapter.vendorProduct.empty() ? adapter.device : adapter.vendorProduct;
    return adapter.serial.empty() ? kind + " at " + adapter.usbPath
                                  : kind + " serial number " + adapter.serial;
}

// "Pico (Raspberry Pi)", or as much of it as the adapter says.
std::string Name(const SerialAdapter& adapter) {
    if (adapter.product.empty() || adapter.manufacturer.empty()) {
        // At least one of the two is empty, so joining them gives the other, or nothing.
        return adapter.product + adapter.manufacturer;
    }
    return adapter.product + " (" + adapter.manufacturer + ")";
}

// ttyACM before ttyUSB, each by number, so that an adapter plugged in takes the same place
// whatever the order in which the kernel reports them.
std::pair<std::string, unsigned> DeviceOrder(const std::string& device) {
    // Reading the number apart puts ttyUSB2 before ttyUSB10, which plain text order would turn
    // round. A name without digits is kept whole, with number 0.
    const auto digits = device.find_first_of("0123456789");
    unsigned number = 0;
    if (digits != std::string::npos) {
        std::from_chars(device.data() + digits, device.data() + device.size(), number);
    }
    return {device.substr(0, digits), number};
}

bool Listed(const std::vector<PortItem>& items, unsigned long base) {
    return std::any_of(items.begin(), items.end(),
                       [base](const PortItem& item) { return item.base == base; });
}

} // namespace

std::vector<PortItem> ListPorts(const std::vector<KernelUart>& uarts,
                                const std::vector<SerialAdapter>& adapters,
                                const std::vector<AdapterPreset>& presets) {
    // Where the kernel described no port in full, the COM items stay without a tooltip or device,
    // as it cannot be said that no UART is there.
    const bool kernelSays = std::any_of(uarts.begin(), uarts.end(), Known);
    std::vector<PortItem> items;
    for (std::size_t com = 0; com < ComPortBases.size(); ++com) {
        items.push_back(kernelSays ? ComPort(ComItems[com], uarts, ComPortBases[com])
                                   : PortItem{ComItems[com], ComPortBases[com], "", ""});
    }
    // A UART's eight registers lie within the 65,536 I/O ports.
    constexpr unsigned long highestBase = 0x10000 - UartRegisterCount;
    for (const KernelUart& uart : uarts) {
        // The port must lie between 1 and highestBase before it is cut to 16 bits, or 0x103F8
        // would turn into 0x3F8. Listed skips the COM ports, which are in the list already, and a
        // second UART given at the same base.
        if (Known(uart) && *uart.ioType == SERIAL_IO_PORT && *uart.type != PORT_UNKNOWN &&
            *uart.port != 0 && *uart.port <= highestBase && !Listed(items, *uart.port)) {
            items.push_back({uart.device, static_cast<std::uint16_t>(*uart.port), Describe(uart),
                             uart.node, "", "", "", uart.console});
        }
    }
    for (const KernelUart& uart : uarts) {
        if (MemoryMapped(uart)) {
            // Base 0 says that there are no I/O port registers: RouteOf then goes by the device
            // alone, and SelectableBases leaves the item out.
            items.push_back({uart.device, 0, Describe(uart), uart.node, "", "", "", uart.console});
        }
    }
    std::vector<SerialAdapter> sorted = adapters;
    std::sort(sorted.begin(), sorted.end(), [](const SerialAdapter& a, const SerialAdapter& b) {
        return DeviceOrder(a.device) < DeviceOrder(b.device);
    });
    for (const SerialAdapter& adapter : sorted) {
        items.push_back(AdapterItem(adapter, presets));
    }
    return items;
}

PortItem AdapterItem(const SerialAdapter& adapter, const std::vector<AdapterPreset>& presets) {
    PortItem item{
        adapter.device, 0, Describe(adapter), adapter.node, Identity(adapter), Name(adapter),
        adapter.driver};
    item.usb = IdentityOf(adapter);
    // The pointer is null both for an adapter without USB ids and for one without a preset, and
    // item.preset then stays unset. RouteTooltip tells the two apart by item.usb.
    if (const AdapterPreset* preset = item.usb ? PresetOf(presets, *item.usb) : nullptr) {
        item.preset = preset->lines;
    }
    return item;
}

bool SameAdapter(const PortItem& a, const PortItem& b) {
    // A UART's item has an empty identity, so without the first test any two UARTs would count as
    // one adapter.
    return !a.adapter.empty() && a.adapter == b.adapter;
}

std::vector<PortItem> NetworkItems(const std::vector<NetworkPort>& ports) {
    std::vector<PortItem> items;
    for (const NetworkPort& port : ports) {
        const std::string address = port.address.Text();
        // The host name the server gave is preferred to the address, with the address's port
        // number: server.local and 2000 read server.local:2000.
        std::string tooltip =
            address + ": a serial port served over the network by " +
            (port.host.empty() ? port.address.Where()
                               : NetworkAddress{port.host, port.address.port}.Where());
        // A field that was not given comes back empty, just like one given empty, so the callers
        // below need a single test.
        const auto said = [&](const char* field) {
            const auto value = std::find_if(port.identity.begin(), port.identity.end(),
                                            [&](const auto& pair) { return pair.first == field; });
            return value == port.identity.end() ? std::string() : value->second;
        };
        for (const std::string& text : {said("product"), said("manufacturer")}) {
            if (!text.empty()) {
                tooltip += " · " + text;
            }
        }
        if (const std::string serial = said("serial"); !serial.empty()) {
            tooltip += " · serial number " + serial;
        }
        if (!port.alsoAnnounced.empty()) {
            tooltip += " · also announced as “" + port.alsoAnnounced + "”";
        }
        // The address takes the label's place where there is none. It is never empty, as Text
        // starts with the scheme, and that is what makes RouteOf choose the network for this item.
        items.push_back({port.label.empty() ? address : port.label, 0, tooltip, {}});
        items.back().network = address;
        items.back().found = port.found;
        items.back().name = port.name;
        items.back().identity = port.identity;
    }
    return items;
}

// The order is the preference. A COM port with a base and a device goes by its registers while
// they are reachable, by the driver once they are not; with no device either, nothing is left to
// switch it.
Route RouteOf(const PortItem& item, bool registersReachable) {
    if (!item.network.empty()) {
        return Route::Network;
    }
    if (item.base != 0 && registersReachable) {
        return Route::Registers;
    }
    return item.device.empty() ? Route::None : Route::Driver;
}

namespace {

// What the kernel's driver moves as a port is opened: measured on each driver.
std::string WhatAnOpenMoves(const PortItem& item) {
    const std::string first = item.adapter.empty() ? "The first open after the machine starts"
                                                   : "The first open after it is plugged in";
    // The pieces fit together by their punctuation: setUp ends open, each case adds its own words
    // from a comma or semicolon on, and others closes that sentence before starting the next. The
    // result has no full stop, as RouteTooltip may add a further sentence.
    const std::string setUp = first +
                              " raises DTR and RTS for a moment, and sets the port up so that "
                              "later opens raise neither";
    const std::string others = ". Other programs then find its speed 0 until they set theirs, "
                               "which raises the lines again";
    // Tested before the kind of port, since setUp's promise that later opens raise neither line
    // does not hold for a console.
    if (item.console) {
        return "The kernel's console shares its speed, which the program leaves as it is: so every "
               "open raises DTR and RTS for a moment before they are put back";
    }
    if (item.adapter.empty()) {
        return setUp + ", nor lower them" + others;
    }
    if (item.driver == "cdc_acm") {
        return setUp + "; one while no program holds the port lowers DTR" + others;
    }
    if (item.driver == "ch341" || item.driver == "pl2303") {
        return setUp + "; one while no program holds the port lowers both" + others;
    }
    if (item.driver == "ftdi_sio") {
        return setUp + "; one while no program holds the port resets the chip, which lowers both" +
               others;
    }
    if (item.driver == "cp210x") {
        return "Its driver cannot keep the hang-up speed that would stop it, so every open raises "
               "DTR and RTS for a moment before they are put back";
    }
    // A driver not named above gets the cautious wording, with no word on what later opens lower.
    return "An open may raise DTR and RTS for a moment, until a first open has set the port up";
}

} // namespace

std::string RouteTooltip(const PortItem& item, Route route, bool kept) {
    const std::string said =
        item.tooltip + (item.preset ? " · set at plug-in: " + PresetText(*item.preset) : "");
    std::string text = said.empty() ? "" : said + "\n";
    switch (route) {
    case Route::Registers:
        return text + "Switched in the UART's registers: nothing else on the port moves";
    case Route::Driver:
        // What an open moves is told only while the port is not kept, as a kept one is not opened
        // anew. The command names the device by what follows its last slash, so /dev/ttyUSB0 gives
        // ttyUSB0; a name without a slash stays whole, since npos + 1 is 0. The closing remark on
        // presets needs USB ids, without which no preset can name the adapter.
        return text + "Switched through the kernel's driver of " + item.device +
               (item.driver.empty() ? "" : " (" + item.driver + ")") +
               (kept ? ". Kept open by your port keeper " +
                           std::string(item.preset ? "from its plug-in or its first click"
                                                   : "since its first click") +
                           ", so no open of it moves a line any more; rs232tavrel-line " +
                           item.device.substr(item.device.rfind('/') + 1) + " release lets it go"
                     : ". The first click opens it, and your port keeper holds it open from "
                       "then on. " +
                           WhatAnOpenMoves(item)) +
               (item.usb && !item.preset ? ". No preset sets its lines as it is plugged in" : "");
    case Route::Network:
        return text + "Switched by the serial server, one Telnet COM port option (RFC 2217) " +
               "request for each click" +
               (kept ? ". Your port keeper holds the connection, so the server keeps the port "
                       "open; rs232tavrel-line " +
                           item.network + " release lets it go"
                     : ". The first click connects, and your port keeper holds the connection "
                       "from then on, so that the server keeps the port open");
    // Leaves the switch for the return below it, which also gives the function a result on every
    // path.
    case Route::None:
        break;
    }
    return text + "Nothing can switch it here: its registers are out of this program's reach, "
                  "and the kernel has no device for it";
}

// Gives the bases in the order of the items. The COM ports' are among them even where the kernel
// found no UART, since ComPort keeps the base in each case.
std::vector<std::uint16_t> SelectableBases(const std::vector<PortItem>& items) {
    std::vector<std::uint16_t> bases;
    for (const PortItem& item : items) {
        if (item.base != 0) {
            bases.push_back(item.base);
        }
    }
    return bases;
}
