#pragma once

#include "broker/LineBroker.h"
#include "linecontrol/SerialPorts.h"

#include <QtGlobal>

#include <sys/socket.h>
#include <thread>
#include <unistd.h>

// The broker's own loop and policy on a thread of the test, over a real socket pair, in front
// of a simulated route: the window's end is windowEnd.
class BrokerOnThread {
  public:
    explicit BrokerOnThread(PortAccess* route,
                            BrokerProtocol::Status refusal = BrokerProtocol::NoRight,
                            std::vector<std::uint16_t> bases = {ComPortBases.begin(),
                                                                ComPortBases.end()})
        : broker_(route, refusal, std::move(bases)) {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
            qFatal("socketpair failed");
        }
        windowEnd = pair[0];
        brokerEnd_ = pair[1];
        thread_ = std::thread([this] { Serve(brokerEnd_, broker_); });
    }
    // The window's end belongs to the test, or to the route it gave it to.
    ~BrokerOnThread() {
        shutdown(brokerEnd_, SHUT_RDWR);
        thread_.join();
        close(brokerEnd_);
    }

    int windowEnd;

  private:
    LineBroker broker_;
    int brokerEnd_;
    std::thread thread_;
};
