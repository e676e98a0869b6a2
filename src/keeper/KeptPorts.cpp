/*
 * Keeps two tables, devices in held_ and network addresses in network_, and answers requests from
 * them. Post queues a network port's switch, read or follow on that port's worker, making the
 * worker if there is none. Handle takes the rest: it turns to Network or Device by the kind of
 * port named, and works through both tables itself to list or release everything. A network worker
 * let go moves to retiring_, where Tend keeps it until its thread has finished, so that the caller
 * need not wait for it.
 */
#include "keeper/KeptPorts.h"

#include "routes/driver/PortSetUp.h"

#include <stdexcept>

using namespace KeeperProtocol;

// Only the devices are let go by hand. Network workers end as their containers are destroyed, each
// destructor waiting for its thread.
KeptPorts::~KeptPorts() {
    while (!held_.empty()) {
        LetGo(held_.begin()->first);
    }
}

// The numbers are borrowed: held_ still owns the descriptors, and a number is stale once its port
// is let go.
std::map<std::string, int> KeptPorts::Held() const {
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
    // Retiring workers are listed too, since the notice that a thread has finished is what brings
    // Tend back to drop it.
    for (const auto& worker : retiring_) {
        notices.push_back(worker->Notices());
    }
    return notices;
}

void KeptPorts::Tend() {
    for (auto port = network_.begin(); port != network_.end();) {
        // Notices are drained before the state is looked at: one raised in between stays readable
        // and brings another call, where the other order could lose it.
        port->second->TakeNotices();
        if (port->second->Retire(false)) {
            // The worker is moved out before its entry is erased; erased in place, it would be
            // destroyed here, and the caller held until its thread ended.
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

void KeptPorts::Retire(std::map<std::string, std::unique_ptr<NetworkWorker>>::iterator port) {
    port->second->Retire(true);
    retiring_.push_back(std::move(port->second));
    network_.erase(port);
}

bool KeptPorts::Post(const Request& request, int version, Descriptor& client) {
    if (!std::holds_alternative<Switch>(request) && !std::holds_alternative<Read>(request) &&
        !std::holds_alternative<Follow>(request)) {
        return false;
    }
    const std::string& address = PortOf(request);
    auto port = network_.find(address);
    if (port == network_.end()) {
        port = network_
                   .emplace(address, std::make_unique<NetworkWorker>(*ParseNetworkAddress(address),
                                                                     connect_))
                   .first;
    }
    // A new worker gets its first request in the same call that makes it: with no connection and
    // an empty queue, Tend would retire it.
    port->second->Post(request, version, std::move(client));
    return true;
}

// Peek and Release; a switch or a read goes to the port's worker.
Answer KeptPorts::Network(const Request& request) {
    Answer answer;
    const auto port = network_.find(PortOf(request));
    // No worker is made here, so a Peek at an address not held opens no connection.
    if (port == network_.end()) {
        answer.kind = Answer::NotKept;
    } else if (std::holds_alternative<Release>(request)) {
        Retire(port);
        answer.kind = Answer::Done;
    } else if (std::holds_alternative<Peek>(request)) {
        answer.kind = Answer::Lines;
        // This is the last report the worker stored, so a Peek does not wait for the server.
        answer.lines.SetInputs(port->second->Reported());
    }
    return answer;
}

Answer KeptPorts::Handle(const Request& request, int& descriptor) {
    descriptor = -1;
    if (NetworkNode(PortOf(request))) {
        return Network(request);
    }
    if (std::holds_alternative<List>(request) || std::holds_alternative<ReleaseAll>(request)) {
        Answer answer;
        answer.kind = Answer::Done;
        // The names are gathered before anything is let go, so that ReleaseAll can answer with the
        // ports it released.
        for (const auto& [device, kept] : held_) {
            answer.ports.push_back(device);
        }
        for (const auto& [address, lines] : network_) {
            answer.ports.push_back(address);
        }
        if (std::holds_alternative<ReleaseAll>(request)) {
            while (!held_.empty()) {
                LetGo(held_.begin()->first);
            }
            while (!network_.empty()) {
                Retire(network_.begin());
            }
        }
        return answer;
    }
    return Device(request, descriptor);
}

Answer KeptPorts::Device(const Request& request, int& descriptor) {
    Answer answer;
    const std::string& device = PortOf(request);
    // A port that has hung up is dropped before the lookup below, so that Keep opens the device
    // anew and the other requests find it not kept.
    if (const auto port = held_.find(device);
        port != held_.end() && tty_.HungUp(port->second.fd.Get())) {
        LetGo(device);
    }
    const auto port = held_.find(device);
    // For a port already held, Keep opens nothing, and its restore and switching go unused.
    if (const auto* keep = std::get_if<Keep>(&request); keep && port == held_.end()) {
        OpenedPort opened = OpenAndSetUp(tty_, device, keep->restore, keep->switching);
        if (!opened.fd) {
            answer.kind = Answer::Failed;
            answer.error = opened.error;
            return answer;
        }
        held_.emplace(device, Port{std::move(opened.fd), std::nullopt});
        answer.raised = opened.raised;
    }
    if (std::holds_alternative<Keep>(request) || std::holds_alternative<Peek>(request)) {
        // Looked up again, because port was found before the emplace and is still end() for a
        // device just opened.
        if (const auto kept = held_.find(device); kept != held_.end()) {
            answer.kind = Answer::Kept;
            answer.lines.txd = kept->second.txd;
            descriptor = kept->second.fd.Get();
        } else {
            answer.kind = Answer::NotKept;
        }
        return answer;
    }
    // A device's lines are switched and read on the descriptor handed over.
    if (!std::holds_alternative<Break>(request) && !std::holds_alternative<Release>(request)) {
        return answer;
    }
    if (port == held_.end()) {
        answer.kind = Answer::NotKept;
        return answer;
    }
    if (const auto* set = std::get_if<Break>(&request)) {
        // Only noted, for later answers: after a Break with on true, Keep and Peek report txd as
        // true.
        port->second.txd = set->on;
    } else {
        LetGo(device);
    }
    answer.kind = Answer::Done;
    return answer;
}
