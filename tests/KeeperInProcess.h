#pragma once

#include "keeper/KeptPorts.h"
#include "routes/keeper/KeeperLink.h"
#include "routes/keeper/KeeperSocket.h"

#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

// The keeper's own answers, in this process, with no socket between: a kept port's descriptor
// comes back as HandedOver, so that the log tells the keeper's calls on its own descriptor from
// the client's on the copy it was handed. A network port's switch or read is answered by its
// worker, through a socket pair, as the keeper's are. Counts the requests, by kind.
class KeeperInProcess final : public KeeperLink {
  public:
    static constexpr int HandedOver = 8;

    explicit KeeperInProcess(TtyCalls& tty, NetworkLines::Connector connect = ConnectTcp)
        : ports(tty, std::move(connect)), tty_(tty) {}
    std::optional<Reply> Ask(const KeeperProtocol::Request& request) override {
        const std::string text = KeeperProtocol::Encode(request, 1);
        {
            const std::lock_guard lock(mutex_);
            ++asked[text.substr(0, text.find(' '))];
        }
        Reply reply;
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
            return std::nullopt;
        }
        const Descriptor ours(pair[0]);
        Descriptor theirs(pair[1]);
        std::unique_lock lock(mutex_);
        if (std::holds_alternative<KeeperProtocol::Switch>(request) ||
            std::holds_alternative<KeeperProtocol::Read>(request) ||
            std::holds_alternative<KeeperProtocol::Follow>(request)) {
            ports.Post(request, KeeperProtocol::Version, theirs);
            lock.unlock();
            const std::optional<std::string> text = KeeperProtocol::ReceiveMessage(ours.Get());
            const std::optional<KeeperProtocol::Answer> answer =
                text ? KeeperProtocol::DecodeAnswer(*text) : std::nullopt;
            if (!answer) {
                return std::nullopt;
            }
            reply.answer = *answer;
            return reply;
        }
        std::vector<int> handed;
        reply.answer = Handle(request, handed);
        if (!handed.empty()) {
            reply.fd = Descriptor(HandedOver, &tty_);
        }
        if (handed.size() > 1) {
            reply.counts = Descriptor(fcntl(handed[1], F_DUPFD_CLOEXEC, 0));
        }
        return reply;
    }

    // A device's lease, on a socket pair whose far end stands for the keeper, served as its
    // loop serves one: the line off at its holder's end or word. EndLeases stands for a keeper
    // that ends: each far end closed, nothing switched.
    std::optional<Leased> Lease(const KeeperProtocol::Hold& hold) override {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
            return std::nullopt;
        }
        const std::lock_guard lock(mutex_);
        const std::optional<std::uint32_t> since = ports.Switches(hold.port, hold.line);
        Leased leased{ports.SwitchOnHeld(hold), Descriptor(pair[0])};
        const int end = pair[1];
        // A hold refused is no lease: nothing is switched as its connection closes.
        if (!std::holds_alternative<KeeperProtocol::Done>(leased.answer)) {
            close(end);
            return leased;
        }
        leaseEnds.emplace_back(end);
        servers_.emplace_back([this, hold, end, since](std::stop_token stop) {
            pollfd word{end, POLLIN, 0};
            while (!stop.stop_requested() && poll(&word, 1, 20) == 0) {
            }
            if (stop.stop_requested()) {
                return;
            }
            const std::optional<std::string> text = KeeperProtocol::ReceiveMessage(end);
            const std::lock_guard held(mutex_);
            const bool left =
                ports.EndHold(hold.port, hold.line, since) == KeptPorts::HoldEnd::Left;
            if (text == KeeperProtocol::LeaseEnd) {
                KeeperProtocol::SendMessage(
                    end,
                    KeeperProtocol::Encode(left ? KeeperProtocol::Answer(KeeperProtocol::Left{})
                                                : KeeperProtocol::Done{}));
            }
        });
        return leased;
    }
    void EndLeases() {
        for (std::jthread& server : servers_) {
            server.request_stop();
            server.join();
        }
        servers_.clear();
        leaseEnds.clear();
    }
    ~KeeperInProcess() override { EndLeases(); }

    KeptPorts ports;
    std::vector<Descriptor> leaseEnds;
    // By verb: "keep", "peek", ...
    std::map<std::string, int> asked;

  private:
    // What the keeper's handlers ask of its ports.
    KeeperProtocol::Answer Handle(const KeeperProtocol::Request& request,
                                  std::vector<int>& handed) {
        using namespace KeeperProtocol;
        if (const auto* keep = std::get_if<Keep>(&request)) {
            return ports.KeepDevice(*keep, handed);
        }
        if (const auto* peek = std::get_if<Peek>(&request)) {
            return ports.PeekAt(*peek, handed);
        }
        if (const auto* set = std::get_if<Break>(&request)) {
            return ports.NoteBreak(*set);
        }
        if (const auto* release = std::get_if<Release>(&request)) {
            return ports.Release(release->port);
        }
        if (std::holds_alternative<ReleaseAll>(request)) {
            return ports.ReleaseAll();
        }
        if (std::holds_alternative<List>(request)) {
            return ports.List();
        }
        if (const auto* hold = std::get_if<Hold>(&request)) {
            return ports.SwitchOnHeld(*hold);
        }
        return Done{};
    }

    TtyCalls& tty_;
    // Asked from the window's jobs' threads as from its own, as the keeper's socket is.
    std::mutex mutex_;
    std::vector<std::jthread> servers_;
};
