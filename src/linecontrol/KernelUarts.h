#pragma once

#include <filesystem>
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
};

// Every ttyS device in ttyClass, in order of device number; none where the directory cannot
// be read.
std::vector<KernelUart> ReadKernelUarts(const std::filesystem::path& ttyClass = "/sys/class/tty");
