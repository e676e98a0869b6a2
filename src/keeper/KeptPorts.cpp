#include "KeptPorts.h"

#include "PortSetUp.h"

#include <stdexcept>

using namespace KeeperProtocol;

KeptPorts::~KeptPorts() {
    while (!held_.empty()) {
        LetGo(held_.begin()->first);
    }
}

std::map<std::string, int> KeptPorts::Held() const {
    std::map<std::string, int> held;
    for (const auto& [device, port] : held_) {
        held.emplace(device, port.fd);
    }
    return held;
}

void KeptPorts::LetGo(const std::string& device) {
    if (const auto port = held_.find(device); port != held_.end()) {
        tty_.Close(port->second.fd);
        held_.erase(port);
    }
}

std::map<std::string, int> KeptPorts::Connections() const {
    std::map<std::string, int> connections;
    for (const auto& [address, lines] : network_) {
        connections.emplace(address, lines->Descriptor());
    }
    return connections;
}

void KeptPorts::Hear(const std::string& address) {
    if (const auto port = network_.find(address); port != network_.end() && !port->second->Take()) {
        network_.erase(port);
    }
}

// A port whose connection failed is not held: the next request connects afresh.
Answer KeptPorts::Network(const Request& request) {
    Answer answer;
    Hear(request.device);
    auto port = network_.find(request.device);
    if (request.kind == Request::Peek || request.kind == Request::Release) {
        if (port == network_.end()) {
            answer.kind = Answer::NotKept;
        } else if (request.kind == Request::Release) {
            network_.erase(port);
            answer.kind = Answer::Done;
        } else {
            answer.kind = Answer::Lines;
            if (const std::optional<InputLines> inputs = port->second->Reported()) {
                answer.lines = {std::nullopt, std::nullopt, std::nullopt, inputs->cts,
                                inputs->dsr,  inputs->dcd,  inputs->ri};
            }
        }
        return answer;
    }
    if (port == network_.end()) {
        const std::optional<NetworkAddress> address = ParseNetworkAddress(request.device);
        port = network_.emplace(request.device, std::make_unique<NetworkLines>(*address, connect_))
                   .first;
    }
    NetworkLines& lines = *port->second;
    try {
        if (request.kind == Request::Switch) {
            lines.Switch(static_cast<LineDevice::Line>(request.wanted), request.on);
            answer.kind = Answer::Done;
        } else {
            const NetworkLines::Lines read = lines.Read();
            answer.kind = Answer::Lines;
            answer.lines = {read.txd, read.rts, read.dtr};
            if (read.inputs) {
                answer.lines[3] = read.inputs->cts;
                answer.lines[4] = read.inputs->dsr;
                answer.lines[5] = read.inputs->dcd;
                answer.lines[6] = read.inputs->ri;
            }
        }
    } catch (const std::runtime_error& error) {
        answer.kind = Answer::Said;
        answer.said = error.what();
    }
    if (lines.Descriptor() < 0) {
        network_.erase(port);
    }
    return answer;
}

Answer KeptPorts::Handle(const Request& request, int& descriptor) {
    descriptor = -1;
    if (NetworkNode(request.device)) {
        return Network(request);
    }
    Answer answer;
    if (const auto port = held_.find(request.device);
        port != held_.end() && tty_.HungUp(port->second.fd)) {
        LetGo(request.device);
    }
    const auto port = held_.find(request.device);
    const bool held = port != held_.end();
    switch (request.kind) {
    case Request::Keep:
        if (!held) {
            const OpenedPort opened =
                OpenAndSetUp(tty_, request.device, request.wanted, request.switching);
            if (opened.fd < 0) {
                answer.kind = Answer::Failed;
                answer.error = opened.error;
                return answer;
            }
            held_.emplace(request.device, Port{opened.fd, std::nullopt});
            answer.raised = opened.raised;
        }
        [[fallthrough]];
    case Request::Peek:
        if (const auto kept = held_.find(request.device); kept != held_.end()) {
            answer.kind = Answer::Kept;
            answer.txd = kept->second.txd;
            descriptor = kept->second.fd;
        } else {
            answer.kind = Answer::NotKept;
        }
        return answer;
    case Request::Break:
    case Request::Release:
        if (!held) {
            answer.kind = Answer::NotKept;
            return answer;
        }
        if (request.kind == Request::Break) {
            port->second.txd = request.on;
        } else {
            LetGo(request.device);
        }
        break;
    case Request::Switch:
    case Request::Read:
        // A device's lines are switched and read on the descriptor handed over.
        return answer;
    case Request::ReleaseAll:
    case Request::List:
        for (const auto& [device, kept] : held_) {
            answer.devices.push_back(device);
        }
        for (const auto& [address, lines] : network_) {
            answer.devices.push_back(address);
        }
        if (request.kind == Request::ReleaseAll) {
            while (!held_.empty()) {
                LetGo(held_.begin()->first);
            }
            network_.clear();
        }
        break;
    }
    answer.kind = Answer::Done;
    return answer;
}
