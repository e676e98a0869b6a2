#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

// What the kernel's serial driver says of one of its ttyS devices. Reading it touches no UART:
// the kernel answers from what it noted when it registered the port. A field whose file could
// not be read is empty.
struct KernelUart {
    std::string device; // "ttyS4"
    std::optional<unsigned long> port;
    std::optional<int> ioType; // SERIAL_IO_PORT, SERIAL_IO_MEM, ...
    std::optional<int> type;   // PORT_UNKNOWN, PORT_16550A, ...
    std::optional<int> irq;
    std::optional<unsigned long> iomemBase;
    bool console = false;
    // Its device node, through which the kernel's driver switches its lines.
    std::string node;
};

// A serial adapter on USB that the kernel made a tty of: ttyUSB (FTDI, CH340, PL2303, CP210x,
// ...) or ttyACM (CDC ACM), with what the USB device says of itself. A field it does not say is
// empty.
struct SerialAdapter {
    std::string device; // "ttyUSB0"
    std::string node;   // "/dev/ttyUSB0"
    std::string product;
    std::string manufacturer;
    std::string serial;
    std::string vendorProduct = {}; // "1a86:7523"
    std::string usbPath = {};       // where it is plugged in: "2-1.4", bus 2, port 1, then port 4
    std::string driver = {};        // the kernel's driver of it: "ch341", "cdc_acm"
    // Which of the USB device's interfaces the tty is: two ports of one chip differ in it alone.
    unsigned interface = 0;
};

// A ttyS device from its attributes, each read by name, nothing for a device of another name.
using UartAttribute = std::function<std::optional<std::string>(const char* name)>;
std::optional<KernelUart> DescribeKernelUart(const std::string& name, std::string node,
                                             const UartAttribute& attribute);
void SortByDeviceNumber(std::vector<KernelUart>& uarts);

// The names of the ttys in ttyClass, as the kernel lists them; none where it cannot be read.
std::vector<std::string> TtyNames(const std::string& ttyClass = "/sys/class/tty");
// One ttyS device of ttyClass from its attributes; nothing for a device of another name. Its
// node is where the kernel's devtmpfs puts it.
std::optional<KernelUart> ReadKernelUart(const std::string& ttyClass, const std::string& name);
// Every ttyS device in ttyClass, in order of device number; none where the directory cannot
// be read. Its node is where the kernel's devtmpfs puts it.
std::vector<KernelUart> ReadKernelUarts(const std::string& ttyClass = "/sys/class/tty");
