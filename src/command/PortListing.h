#pragma once

#include "linecontrol/PortList.h"

#include <iosfwd>
#include <string>
#include <vector>

// The command's list of ports: one line each, its fields apart by tabs, or a JSON array.

// The name a port is given on the command line: "COM1", else its device's, "ttyUSB0", or a
// network port's address.
std::string ArgumentName(const PortItem& item);

// Each item with its route, as the registers' reach decides it, and whether the keeper holds it
// (kept: the ports it holds, by device or address).
void PrintPorts(std::ostream& out, const std::vector<PortItem>& items, bool registersReachable,
                const std::vector<std::string>& kept, bool json);
