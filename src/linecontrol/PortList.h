#pragma once

#include "KernelUarts.h"

#include <cstdint>
#include <string>
#include <vector>

// One item of the port list: its text, the UART base it selects, and what the kernel knows of
// that UART.
struct PortItem {
    std::string text;
    // 0 for a UART that I/O ports cannot reach: it is listed, so that the user learns why, but
    // cannot be chosen.
    std::uint16_t base;
    // Empty where the kernel says nothing.
    std::string tooltip;
};

// "COM 1" to "COM 4" at the PC's bases, whatever the kernel says, then one item for each further
// UART the kernel registered, in device order: by its device name, selecting the base it
// registered when that is an I/O port, disabled when it is memory-mapped. Each item's tooltip is
// what the kernel knows of the UART at that base. Where the kernel says nothing, the list is
// the four items without tooltips.
std::vector<PortItem> ListPorts(const std::vector<KernelUart>& uarts);

// The bases that the list lets the user choose: the UARTs the line broker serves.
std::vector<std::uint16_t> SelectableBases(const std::vector<PortItem>& items);

// This machine's list.
inline std::vector<PortItem> MachinePorts() {
    return ListPorts(ReadKernelUarts());
}
