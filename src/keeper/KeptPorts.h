#pragma once

#include "keeper/KeeperProtocol.h"
#include "linecontrol/Descriptor.h"
#include "routes/driver/TtyCalls.h"
#include "routes/network/NetworkLines.h"

#include <map>
#include <memory>
#include <optional>
#include <string>

// The ports the keeper holds, each as first opened and set up, and the answer to each request.
// It never reads a port's data, and takes none for itself alone. A network port is held as its
// connection to the server, which then keeps its own open of the device: so each of its lines
// is switched here, and its inputs followed here, from the server's reports.
class KeptPorts {
  public:
    explicit KeptPorts(TtyCalls& tty, NetworkLines::Connector connect = ConnectTcp)
        : tty_(tty), connect_(std::move(connect)) {}
    // Closing leaves every line as it is: the hang-up on close was turned off at the set-up.
    ~KeptPorts();
    KeptPorts(const KeptPorts&) = delete;
    KeptPorts& operator=(const KeptPorts&) = delete;

    // descriptor: the kept port's, still its own, for a copy to go with a Kept answer; -1 with
    // any other.
    KeeperProtocol::Answer Handle(const KeeperProtocol::Request& request, int& descriptor);

    // Each port held, by its device, and its descriptor.
    std::map<std::string, int> Held() const;
    // Lets go of a port at once, as one that hangs up must be: so that the kernel gives an
    // adapter back its name when it returns.
    void LetGo(const std::string& device);
    bool Empty() const { return held_.empty() && network_.empty(); }

    // Each network port held, by its address, and its connection's descriptor.
    std::map<std::string, int> Connections() const;
    // Takes what a server has sent; lets go of its port where the connection has ended.
    void Hear(const std::string& address);

  private:
    struct Port {
        Descriptor fd;
        std::optional<bool> txd;
    };
    KeeperProtocol::Answer Network(const KeeperProtocol::Request& request);
    KeeperProtocol::Answer Device(const KeeperProtocol::Request& request, int& descriptor);

    std::map<std::string, Port> held_;
    std::map<std::string, std::unique_ptr<NetworkLines>> network_;
    TtyCalls& tty_;
    NetworkLines::Connector connect_;
};
