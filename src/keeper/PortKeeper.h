#pragma once

#include "keeper/KeptPorts.h"
#include "linecontrol/Descriptor.h"

#include <chrono>
#include <string>
#include <vector>

// The port keeper's loop: it answers its own user's clients, one request a connection, lets go
// at once of a port that hangs up, and ends once it holds nothing and nobody is asking. A held
// line is a lease on its holder's connection: on while it stays open, switched off the moment it
// closes or its holder ends it. It never
// waits on a server: each network port's connection is served by a worker of its own.
class PortKeeper {
  public:
    // listener: a listening UNIX socket bound at socketPath, which the keeper removes as it
    // ends, under the lock that clients take to start a keeper (socketPath + ".lock").
    // patience: how long a client that has connected is given to ask.
    PortKeeper(int listener, std::string socketPath, TtyCalls& tty,
               NetworkLines::Connector connect = ConnectTcp,
               std::chrono::milliseconds patience = std::chrono::seconds(30));
    ~PortKeeper();
    PortKeeper(const PortKeeper&) = delete;
    PortKeeper& operator=(const PortKeeper&) = delete;

    void Run();

  private:
    struct Client {
        Descriptor fd;
        std::chrono::steady_clock::time_point deadline;
    };

    struct Lease {
        Descriptor fd;
        std::string port;
        LineDevice::Line line;
    };

    void Accept();
    void Serve(Descriptor client);
    bool End();
    // The line switched off, and where its holder asked, answered.
    void EndLease(Lease lease, bool asked);
    // Every lease of the port, or of every port where empty, ended.
    void EndLeasesOf(const std::string& port);

    Descriptor listener_;
    std::string socketPath_;
    KeptPorts ports_;
    std::vector<Client> clients_;
    std::vector<Lease> leases_;
    std::chrono::milliseconds patience_;
};
