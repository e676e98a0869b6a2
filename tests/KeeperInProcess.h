#pragma once

#include "KeeperLink.h"
#include "KeptPorts.h"

// The keeper's own answers, in this process, with no socket between: a kept port's descriptor
// comes back as HandedOver, so that the log tells the keeper's calls on its own descriptor from
// the client's on the copy it was handed. Counts the requests, by kind.
class KeeperInProcess final : public KeeperLink {
  public:
    static constexpr int HandedOver = 8;

    explicit KeeperInProcess(TtyCalls& tty, NetworkLines::Connector connect = ConnectTcp)
        : ports(tty, std::move(connect)) {}
    std::optional<Reply> Ask(const KeeperProtocol::Request& request) override {
        ++asked[request.kind];
        Reply reply;
        int descriptor = -1;
        reply.answer = ports.Handle(request, descriptor);
        reply.fd = descriptor < 0 ? -1 : HandedOver;
        return reply;
    }

    KeptPorts ports;
    std::map<KeeperProtocol::Request::Kind, int> asked;
};
