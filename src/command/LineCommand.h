#pragma once

#include "KeeperLink.h"
#include "LineArguments.h"
#include "PortAccess.h"
#include "PortList.h"
#include "TtyCalls.h"

#include <chrono>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

// What rs232tavrel-line works with: the port list, the route to the registers (the line
// broker), the kernel's calls for the driver route and the keeper that holds its ports (none
// where null), a way to wait, a way to hold a port until interrupted, and its standard streams.
struct LineEnvironment {
    std::function<std::vector<PortItem>()> ports;
    PortAccess& registers;
    TtyCalls& tty;
    KeeperLink* keeper;
    std::function<void(std::chrono::microseconds)> wait;
    // Returns once interrupted (true), or once the device open on descriptor, if any (not -1),
    // has gone (false).
    std::function<bool(int descriptor)> hold;
    std::istream& in;
    std::ostream& out;
    std::ostream& err;
};

// Runs the command; returns its exit status: 0 done, 1 refused or failed (the window's sentence
// on err), 2 a usage error (what was wrong, then the usage, on err). A usage error touches no
// port.
int RunLineCommand(const std::vector<std::string>& arguments, LineEnvironment& environment);
