#pragma once

#include "KeeperProtocol.h"
#include "TtyCalls.h"

#include <chrono>
#include <map>
#include <optional>
#include <string>

// The port keeper's loop. It holds each port it is asked to keep open, as first opened and set
// up, and hands a copy of its descriptor to its own user's clients; so no later open of the port
// happens that could move a line. It never reads a port's data, takes none for itself alone,
// and lets go at once of one that hangs up, as an adapter pulled out does, so that the kernel
// gives it back its name when it returns. It ends once it holds nothing and nobody is asking.
class PortKeeper {
  public:
    // listener: a listening UNIX socket bound at socketPath, which the keeper removes as it
    // ends, under the lock that clients take to start a keeper (socketPath + ".lock").
    PortKeeper(int listener, std::string socketPath, TtyCalls& tty);
    ~PortKeeper();
    PortKeeper(const PortKeeper&) = delete;
    PortKeeper& operator=(const PortKeeper&) = delete;

    void Run();

  private:
    struct Held {
        int fd;
        std::optional<bool> txd;
    };
    struct Client {
        int fd;
        std::chrono::steady_clock::time_point deadline;
    };

    void Accept();
    void Serve(int client);
    KeeperProtocol::Answer Handle(const KeeperProtocol::Request& request, int& descriptor);
    void LetGo(std::map<std::string, Held>::iterator port);
    bool Hungup(int fd) const;
    bool End();

    int listener_;
    std::string socketPath_;
    TtyCalls& tty_;
    std::map<std::string, Held> held_;
    std::vector<Client> clients_;
};
