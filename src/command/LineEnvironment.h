#pragma once

#include "command/Waiting.h"
#include "linecontrol/BoardSequences.h"
#include "linecontrol/PortAccess.h"
#include "linecontrol/PortList.h"
#include "routes/driver/TtyCalls.h"
#include "routes/keeper/KeeperLink.h"

#include <chrono>
#include <csignal>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

// What rs232tavrel-line works with: the port list, the route to the registers (the line
// broker), the kernel's calls for the driver route and the keeper that holds its ports (none
// where null), a way to sleep until a moment, a way to wait for an interrupt, a device or a time
// (Waiting), the clocks, and its standard streams.
struct LineEnvironment {
    std::function<std::vector<PortItem>()> ports;
    PortAccess& registers;
    TtyCalls& tty;
    KeeperLink* keeper;
    // True once the moment has come; false where the run was interrupted first, as it can be
    // only while it takes the ending signals.
    std::function<bool(std::chrono::steady_clock::time_point)> sleepUntil;
    std::function<Woken(int descriptor, int notice,
                        std::optional<std::chrono::steady_clock::time_point> until)>
        await;
    std::function<std::chrono::steady_clock::time_point()> clock;
    // The time a watch prints.
    std::function<std::chrono::system_clock::time_point()> now;
    // The standard streams, asked for only where a run reads or writes: setting up a stream
    // costs more than a run that switches a line and says nothing.
    std::function<std::istream&()> in;
    std::function<std::ostream&()> out;
    std::function<std::ostream&()> err;
    // The item of a port whose name says what it is, found without reading the list, as an
    // adapter's node: nothing where the list must be read.
    std::function<std::optional<PortItem>(const std::string& port)> named = {};
    // What the adapter at a device node calls itself, asked only for a message that names it.
    std::function<std::string(const std::string& device)> adapterName = {};
    // The list with the ports that servers announce on the network, which takes a search: for a
    // list, and for a name the list lacks.
    std::function<std::vector<PortItem>()> announced = {};
    // The same with only the services announced by a name that reads as this one, for a run
    // that names one: a flood of others never hides it. The list above where not given.
    std::function<std::vector<PortItem>(const std::string& name)> announcedAs = {};
    // From now on, the ending signals (an interrupt, a closed terminal, a quit, a stop from the
    // terminal, a request to end) are taken by the waits and sleeps rather than left to end or
    // stop the run, which then switches off what it holds and says where it stopped. The first
    // wait takes them too, but for the stop, which then stops the run as any other.
    std::function<void()> takeSignals = [] {};
    // The signal that last cut a wait or a sleep short.
    std::function<int()> signal = [] { return SIGINT; };
    // Until standard input has more to read, or its end has come: false where the run was
    // interrupted first.
    std::function<bool()> awaitInput = [] { return true; };
    // The named sequences: the built-ins, and yours over them, each line of your file that
    // cannot be read said in problems.
    std::function<std::vector<Sequence>(std::vector<std::string>& problems)> sequences =
        [](std::vector<std::string>&) { return BuiltInSequences(); };
};
