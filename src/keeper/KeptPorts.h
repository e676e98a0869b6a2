#pragma once

#include "KeeperProtocol.h"
#include "TtyCalls.h"

#include <map>
#include <optional>
#include <string>

// The ports the keeper holds, each as first opened and set up, and the answer to each request.
// It never reads a port's data, and takes none for itself alone.
class KeptPorts {
  public:
    explicit KeptPorts(TtyCalls& tty) : tty_(tty) {}
    // Closing leaves every line as it is: the hang-up on close was turned off at the set-up.
    ~KeptPorts();
    KeptPorts(const KeptPorts&) = delete;
    KeptPorts& operator=(const KeptPorts&) = delete;

    // descriptor: the kept port's, to hand over with a Kept answer; -1 with any other.
    KeeperProtocol::Answer Handle(const KeeperProtocol::Request& request, int& descriptor);

    // Each port held, by its device, and its descriptor.
    std::map<std::string, int> Held() const;
    // Lets go of a port at once, as one that hangs up must be: so that the kernel gives an
    // adapter back its name when it returns.
    void LetGo(const std::string& device);
    bool Empty() const { return held_.empty(); }

  private:
    struct Port {
        int fd;
        std::optional<bool> txd;
    };
    std::map<std::string, Port> held_;
    TtyCalls& tty_;
};
