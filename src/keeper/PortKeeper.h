#pragma once

#include "keeper/KeptPorts.h"
#include "keeper/PlugInPresets.h"
#include "linecontrol/Descriptor.h"
#include "linecontrol/LineLease.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// The port keeper's loop: it answers its own user's clients, one request a connection, lets go
// at once of a port that hangs up, and ends once it holds nothing, nobody is asking and the user
// has no presets. An adapter with a preset is set up and kept as it is plugged in. A held line is
// a lease on its holder's connection, the line's only one: on while it stays open, switched off
// the moment it closes, its holder ends it, or its limit passes by the keeper's own clock,
// whatever the holder does meanwhile; a switch of the line by another run ends it, leaving the
// line as that run set it. It never waits on a server: each network port's connection is served
// by a worker of its own.
class PortKeeper {
  public:
    // listener: a listening UNIX socket bound at socketPath, which the keeper removes as it
    // ends, under the lock that clients take to start a keeper (TakeStartLock).
    // patience: how long a client that has connected is given to ask.
    // atLogin: started with the user's session, so that each adapter with a preset that is
    // already plugged in is set up as it starts.
    PortKeeper(int listener, std::string socketPath, TtyCalls& tty,
               NetworkLines::Connector connect = ConnectTcp,
               std::chrono::milliseconds patience = std::chrono::seconds(30), bool atLogin = false);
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
        std::optional<HoldLimit> limit;
        std::optional<std::chrono::steady_clock::time_point> until;
        // A device's line's switches counted as it began, and the version it was asked in.
        std::optional<std::uint32_t> since;
        int version;
    };
    // Why a lease ends: its holder asked, or went; its limit passed; another run switched its
    // line; or the port was let go of.
    enum class Ending { Asked, Went, Limit, Switched, LetGo };

    // A client that has asked, to be answered in its request's version.
    struct Asked {
        Descriptor client;
        int version;
        // handed: the descriptors that go with the answer; a page of switch counts only to a
        // client that knows of them.
        void Answer(const KeeperProtocol::Answer& answer, std::vector<int> handed = {});
    };

    void Accept();
    // The client that has waited longest without asking let go, and why said once a crowd.
    void LetGoOfIdle(const std::string& why);
    // The request read, and handed to its handler; what cannot be read is refused.
    void Serve(Descriptor client);
    // Each request whole, from its client's connection to its answer.
    void On(const KeeperProtocol::Keep& keep, Asked& asked);
    void On(const KeeperProtocol::Peek& peek, Asked& asked);
    void On(const KeeperProtocol::Break& set, Asked& asked);
    void On(const KeeperProtocol::Release& release, Asked& asked);
    void On(const KeeperProtocol::ReleaseAll& release, Asked& asked);
    void On(const KeeperProtocol::List& list, Asked& asked);
    // A network port's requests are answered by its worker, in its turn.
    void On(const KeeperProtocol::Switch& set, Asked& asked);
    void On(const KeeperProtocol::Read& read, Asked& asked);
    void On(const KeeperProtocol::Follow& follow, Asked& asked);
    void On(const KeeperProtocol::Hold& hold, Asked& asked);
    void On(const KeeperProtocol::Presets& presets, Asked& asked);
    bool End();
    // An adapter with a preset set up and kept, and said in the log: when, "at plug-in".
    void SetUp(const PlugInPresets::Arrival& arrival, const std::string& when);
    // The line switched off, unless another run has switched it since, and the holder told why
    // where it did not ask.
    void EndLease(Lease lease, Ending why);
    // What refuses a hold before its port's own refusals: the line held by a lease that still
    // is; a lease that another run's switch has ended is ended first.
    std::optional<KeeperProtocol::Answer> Refusal(const KeeperProtocol::Hold& hold);
    // The leases of the lines another run switches, ended: a network port's switch, or a break.
    void EndLeasesSwitched(const std::string& port, std::vector<LineDevice::Line> lines);
    // Every lease of the port, or of every port where empty, ended.
    void EndLeasesOf(const std::string& port);

    Descriptor listener_;
    std::string socketPath_;
    KeptPorts ports_;
    std::vector<Client> clients_;
    std::vector<Lease> leases_;
    std::chrono::milliseconds patience_;
    PlugInPresets presets_;
    bool atLogin_;
    // The most clients that have asked nothing yet; and how long the listener rests once this
    // process has run out of descriptors with none of them to let go.
    static constexpr std::size_t MostIdleClients = 256;
    static constexpr std::chrono::milliseconds AcceptRest{100};
    std::chrono::steady_clock::time_point restUntil_{};
    bool crowded_ = false;
};
