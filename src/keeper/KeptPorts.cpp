/*
 * Keeps two sets of ports: devices, whose open descriptors are switched and read here through
 * tty_, and network ports, whose requests go to a worker each. A request about one device finds it
 * through HeldDevice, which first drops it if it has hung up. A network worker moves from network_
 * to retiring_ when its port is let go, and is destroyed only once it has finished. Notices and
 * LetGoOfEnded belong together: the first gives what to wait on, the second clears up after it.
 */
#include "keeper/KeptPorts.h"

#include "routes/driver/PortSetUp.h"

#include <cerrno>
#include <stdexcept>
#include <sys/ioctl.h>

using namespace KeeperProtocol;

KeptPorts::~KeptPorts() {
    while (!held_.empty()) {
        LetGo(held_.begin()->first);
    }
}

// The numbers are still owned by held_, and each is good only until its port is let go.
std::map<std::string, int> KeptPorts::Descriptors() const {
    std::map<std::string, int> held;
    for (const auto& [device, port] : held_) {
        held.emplace(device, port.fd.Get());
    }
    return held;
}

void KeptPorts::LetGo(const std::string& device) {
    held_.erase(device);
}

std::vector<int> KeptPorts::Notices() const {
    std::vector<int> notices;
    for (const auto& [address, worker] : network_) {
        notices.push_back(worker->Notices());
    }
    // Retiring workers are waited on too, as their finishing is what lets LetGoOfEnded destroy
    // them.
    for (const auto& worker : retiring_) {
        notices.push_back(worker->Notices());
    }
    return notices;
}

void KeptPorts::LetGoOfEnded() {
    for (auto port = network_.begin(); port != network_.end();) {
        port->second->TakeNotices();
        // erase gives the next port, so only the other branch steps on. A worker moved here is
        // looked at again by the sweep below, in the same call.
        if (port->second->Retire(false)) {
            retiring_.push_back(std::move(port->second));
            port = network_.erase(port);
        } else {
            ++port;
        }
    }
    std::erase_if(retiring_, [](const auto& worker) {
        worker->TakeNotices();
        return worker->Finished();
    });
}

// The worker is moved out before the erase, which would otherwise destroy it along with its entry.
// The iterator is of no use afterwards.
void KeptPorts::Retire(std::map<std::string, std::unique_ptr<NetworkWorker>>::iterator port) {
    port->second->Retire(true);
    retiring_.push_back(std::move(port->second));
    network_.erase(port);
}

// The request's port must be a valid network address, as the parsed result is used without a
// check. The first request for an address makes its worker, and later ones join the same one.
void KeptPorts::Post(const Request& given, int version, Descriptor& client) {
    Request request = given;
    if (const auto* hold = std::get_if<Hold>(&given)) {
        // The worker sees a hold as a plain switch on; ending it is left to the caller.
        request = Switch{hold->port, hold->line, true};
    }
    const std::string& address = PortOf(request);
    auto port = network_.find(address);
    if (port == network_.end()) {
        port = network_
                   .emplace(address, std::make_unique<NetworkWorker>(*ParseNetworkAddress(address),
                                                                     connect_))
                   .first;
    }
    port->second->Post(request, version, std::move(client));
}

// The port's descriptor comes first and the page second, so a port without counts adds one
// descriptor and not two.
void KeptPorts::Hand(const Port& port, std::vector<int>& handed) {
    handed.push_back(port.fd.Get());
    if (port.counts) {
        handed.push_back(port.counts->Page());
    }
}

// The pointer stays good while other ports come and go, as a map does not move its entries, but
// not once this port is let go.
KeptPorts::Port* KeptPorts::HeldDevice(const std::string& device) {
    auto port = held_.find(device);
    if (port != held_.end() && tty_.HungUp(port->second.fd.Get())) {
        LetGo(device);
        port = held_.end();
    }
    return port == held_.end() ? nullptr : &port->second;
}

std::vector<std::string> KeptPorts::AllKept() const {
    std::vector<std::string> ports;
    for (const auto& [device, kept] : held_) {
        ports.push_back(device);
    }
    for (const auto& [address, lines] : network_) {
        ports.push_back(address);
    }
    return ports;
}

Answer KeptPorts::KeepDevice(const Keep& keep, std::vector<int>& handed) {
    Port* port = HeldDevice(keep.port);
    bool raised = false;
    // For a port already held this is skipped: restore and switching then have no effect, and
    // raised stays false.
    if (!port) {
        OpenedPort opened = OpenAndSetUp(tty_, keep.port, keep.restore, keep.switching);
        if (!opened.fd) {
            return Failed{opened.error};
        }
        port = &held_.emplace(keep.port, Port{std::move(opened.fd), std::nullopt}).first->second;
        raised = opened.raised;
    }
    Hand(*port, handed);
    return Kept{raised, port->txd};
}

Answer KeptPorts::PeekAt(const Peek& peek, std::vector<int>& handed) {
    if (IsNetworkAddress(peek.port)) {
        const auto port = network_.find(peek.port);
        if (port == network_.end()) {
            return NotKept{};
        }
        // Only the inputs are filled in here, from the worker's last report, without asking the
        // server.
        Lines known;
        known.lines.SetInputs(port->second->Reported());
        return known;
    }
    const Port* port = HeldDevice(peek.port);
    if (!port) {
        return NotKept{};
    }
    Hand(*port, handed);
    return Kept{false, port->txd};
}

bool KeptPorts::SwitchHeld(Port& port, LineDevice::Line line, bool on) {
    const int fd = port.fd.Get();
    if (line == LineDevice::Line::TxD) {
        if (tty_.BreakControl(fd, on ? TIOCSBRK : TIOCCBRK) != 0) {
            return false;
        }
        // Noted only after the driver has accepted it, since the break cannot be read back later.
        port.txd = on;
        return true;
    }
    // TIOCMBIS and TIOCMBIC change just the bit named, so the other line stays as it is.
    return tty_.ModemControl(fd, on ? TIOCMBIS : TIOCMBIC,
                             line == LineDevice::Line::RTS ? TIOCM_RTS : TIOCM_DTR) == 0;
}

std::optional<std::uint32_t> KeptPorts::Switches(const std::string& device, LineDevice::Line line) {
    const Port* port = HeldDevice(device);
    return port && port->counts ? std::optional(port->counts->Count(line)) : std::nullopt;
}

KeptPorts::HoldEnd KeptPorts::EndHold(const std::string& device, LineDevice::Line line,
                                      std::optional<std::uint32_t> since) {
    Port* port = HeldDevice(device);
    if (!port) {
        errno = ENODEV;
        return HoldEnd::Failed;
    }
    // Without counts there is no telling whether another run has switched the line, so it is
    // switched off in any case.
    if (!port->counts) {
        return SwitchHeld(*port, line, false) ? HoldEnd::Off : HoldEnd::Failed;
    }
    // The lock lasts until the return, so that the comparison and the switching off are one step.
    const std::optional<SwitchCounts::Locked> locked = port->counts->Ending(line);
    // With since at 4, a count still at 4 lets the line go off, and 5 leaves it. An empty since
    // equals no count, so the line is left then too.
    if (!locked || port->counts->Count(line) != since) {
        return HoldEnd::Left;
    }
    return SwitchHeld(*port, line, false) ? HoldEnd::Off : HoldEnd::Failed;
}

std::optional<bool> KeptPorts::LineOn(const std::string& device, LineDevice::Line line) {
    Port* port = HeldDevice(device);
    if (!port) {
        return std::nullopt;
    }
    // The break comes from the note kept with the port; RTS and DTR are asked of the driver each
    // time.
    if (line == LineDevice::Line::TxD) {
        return port->txd;
    }
    int bits = 0;
    if (tty_.ModemStatus(port->fd.Get(), bits) != 0) {
        return std::nullopt;
    }
    return (bits & (line == LineDevice::Line::RTS ? TIOCM_RTS : TIOCM_DTR)) != 0;
}

Answer KeptPorts::SwitchOnHeld(const Hold& hold) {
    Port* port = HeldDevice(hold.port);
    if (!port) {
        return NotKept{};
    }
    if (LineOn(hold.port, hold.line) == true) {
        return Failed{EALREADY};
    }
    if (!SwitchHeld(*port, hold.line, true)) {
        // EIO stands in where errno holds nothing usable, so that the error given is positive.
        return Failed{errno > 0 ? errno : EIO};
    }
    return Done{};
}

bool KeptPorts::SetUpAtPlugIn(const std::string& device,
                              const std::vector<LineDevice::Change>& lines) {
    if (HeldDevice(device)) {
        errno = EALREADY;
        return false;
    }
    int restore = 0;
    bool txd = false;
    // RTS on and DTR off give TIOCM_RTS alone. TxD is no modem bit and is set as a break after the
    // open.
    for (const LineDevice::Change& change : lines) {
        if (change.line == LineDevice::Line::TxD) {
            txd = change.on;
        } else if (change.on) {
            restore |= change.line == LineDevice::Line::RTS ? TIOCM_RTS : TIOCM_DTR;
        }
    }
    OpenedPort opened = OpenAndSetUp(tty_, device, restore, 0, true);
    if (!opened.fd) {
        errno = opened.error;
        return false;
    }
    // A new port holds no break.
    Port& port = held_.emplace(device, Port{std::move(opened.fd), false}).first->second;
    if (txd) {
        if (tty_.BreakControl(port.fd.Get(), TIOCSBRK) != 0) {
            return false;
        }
        port.txd = true;
    }
    return true;
}

Answer KeptPorts::NoteBreak(const Break& set) {
    Port* port = HeldDevice(set.port);
    if (!port) {
        return NotKept{};
    }
    // Moves no line: it records what the sender says of the break.
    port->txd = set.on;
    return Done{};
}

Answer KeptPorts::Release(const std::string& address) {
    if (IsNetworkAddress(address)) {
        const auto port = network_.find(address);
        if (port == network_.end()) {
            return NotKept{};
        }
        Retire(port);
        return Done{};
    }
    // A device found hung up here is dropped by the look itself and answered as not kept.
    if (!HeldDevice(address)) {
        return NotKept{};
    }
    LetGo(address);
    return Done{};
}

Answer KeptPorts::ReleaseAll() {
    // The names are gathered first, as the loops below empty both maps.
    Done done{AllKept()};
    while (!held_.empty()) {
        LetGo(held_.begin()->first);
    }
    while (!network_.empty()) {
        Retire(network_.begin());
    }
    return done;
}

// Lists devices as they stand in the map, without looking for a hang-up.
Answer KeptPorts::List() const {
    return Done{AllKept()};
}
