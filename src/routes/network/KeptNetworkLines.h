#pragma once

#include "KeeperLink.h"
#include "NetworkLines.h"

#include <memory>
#include <optional>

// A network port's lines, switched and read by the user's port keeper, which holds the
// connection to the server from the first switch on: so the server keeps its device open between
// runs, and no later connection moves a line. Where no keeper can be had, by a connection of this
// object's own, which the server may end by closing the device as this object goes.
class KeptNetworkLines final : public LineDevice {
  public:
    KeptNetworkLines(NetworkAddress address, KeeperLink* keeper,
                     NetworkLines::Connector connect = ConnectTcp);

    void Switch(Line line, bool on) override;
    // The server's latest report, asked for where none is known yet.
    InputLines Inputs() override;
    NetworkLines::Lines Read();
    // The inputs as the server last reported them, without asking it anything: nothing where no
    // report has come, or no connection is held.
    std::optional<InputLines> Reported();
    // Whether a connection to the server is held, by the keeper or here.
    bool Held();
    const NetworkAddress& Address() const { return address_; }

  private:
    // The keeper's answer, or nothing where there is no keeper.
    std::optional<KeeperProtocol::Answer> Ask(const KeeperProtocol::Request& request);
    // The keeper's word on the connection it holds, which asks the server nothing.
    std::optional<KeeperProtocol::Answer> Peek();
    NetworkLines& Own();

    NetworkAddress address_;
    KeeperLink* keeper_;
    NetworkLines::Connector connect_;
    std::unique_ptr<NetworkLines> own_;
};
