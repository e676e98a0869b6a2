#pragma once

#include "keeper/KeptPorts.h"
#include "routes/keeper/KeeperLink.h"

// The keeper's own answers, in this process, with no socket between: a kept port's descriptor
// comes back as HandedOver, so that the log tells the keeper's calls on its own descriptor from
// the client's on the copy it was handed. Counts the requests, by kind.
class KeeperInProcess final : public KeeperLink {
  public:
    static constexpr int HandedOver = 8;

    explicit KeeperInProcess(TtyCalls& tty, NetworkLines::Connector connect = ConnectTcp)
        : ports(tty, std::move(connect)), tty_(tty) {}
    std::optional<Reply> Ask(const KeeperProtocol::Request& request) override {
        const std::string text = KeeperProtocol::Encode(request);
        ++asked[text.substr(0, text.find(' '))];
        Reply reply;
        int descriptor = -1;
        reply.answer = ports.Handle(request, descriptor);
        if (descriptor >= 0) {
            reply.fd = Descriptor(HandedOver, &tty_);
        }
        return reply;
    }

    KeptPorts ports;
    // By verb: "keep", "peek", ...
    std::map<std::string, int> asked;

  private:
    TtyCalls& tty_;
};
