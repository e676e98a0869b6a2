#include "KeptPorts.h"

#include "PortSetUp.h"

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

Answer KeptPorts::Handle(const Request& request, int& descriptor) {
    descriptor = -1;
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
    case Request::ReleaseAll:
    case Request::List:
        for (const auto& [device, kept] : held_) {
            answer.devices.push_back(device);
        }
        if (request.kind == Request::ReleaseAll) {
            while (!held_.empty()) {
                LetGo(held_.begin()->first);
            }
        }
        break;
    }
    answer.kind = Answer::Done;
    return answer;
}
