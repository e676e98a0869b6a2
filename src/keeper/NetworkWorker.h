#pragma once

#include "linecontrol/Descriptor.h"
#include "routes/keeper/KeeperProtocol.h"
#include "routes/network/NetworkLines.h"

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

// One network port's connection, served on a thread of its own: a server that is slow to answer
// holds up the requests for its own port and nothing else. Its requests are answered in turn, each
// on its client's socket; between them it takes the server's reports, and sees the connection end.
class NetworkWorker {
  public:
    NetworkWorker(NetworkAddress address, NetworkLines::Connector connect);
    // Answers what is queued as let go, and ends its thread.
    ~NetworkWorker();
    NetworkWorker(const NetworkWorker&) = delete;
    NetworkWorker& operator=(const NetworkWorker&) = delete;

    // A switch or a read, answered on client in its turn, in the request's version.
    void Post(const KeeperProtocol::Request& request, int version, Descriptor client);
    // The inputs as the server last reported them, while connected.
    std::optional<InputLines> Reported() const;
    // Readable once the connection has ended or failed, and once the thread has finished.
    int Notices() const { return notices_.Get(); }
    // Ends the worker once its request in hand is answered; unless always, only where it has no
    // request and no connection. True where it ends.
    bool Retire(bool always);
    void TakeNotices();
    // Whether its thread has finished, which the notices then tell.
    bool Finished();

  private:
    struct Job {
        KeeperProtocol::Request request;
        int version;
        Descriptor client;
    };
    void Run();
    KeeperProtocol::Answer Serve(const KeeperProtocol::Request& request);
    void Notify();

    std::unique_ptr<NetworkLines> lines_;
    Descriptor wake_;
    Descriptor notices_;
    mutable std::mutex mutex_;
    std::deque<Job> queue_;
    bool busy_ = false;
    bool connected_ = false;
    bool stopping_ = false;
    bool finished_ = false;
    std::optional<InputLines> reported_;
    std::thread thread_;
};
