#include "PortKeeper.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace KeeperProtocol;

namespace {

// A client says what it wants as it connects; one that says nothing by then is let go.
constexpr std::chrono::seconds ClientPatience{30};

} // namespace

PortKeeper::PortKeeper(int listener, std::string socketPath, TtyCalls& tty)
    : listener_(listener), socketPath_(std::move(socketPath)), ports_(tty) {}

PortKeeper::~PortKeeper() {
    for (const Client& client : clients_) {
        close(client.fd);
    }
    close(listener_);
}

void PortKeeper::Run() {
    while (!(ports_.Empty() && clients_.empty() && End())) {
        const std::map<std::string, int> held = ports_.Held();
        std::vector<pollfd> waiting{{listener_, POLLIN, 0}};
        for (const Client& client : clients_) {
            waiting.push_back({client.fd, POLLIN, 0});
        }
        // Only a hang-up or an error of a port is asked for, never its data.
        for (const auto& [device, fd] : held) {
            waiting.push_back({fd, 0, 0});
        }
        // A server's reports of the inputs, and its end of the connection.
        const std::map<std::string, int> connections = ports_.Connections();
        for (const auto& [address, fd] : connections) {
            waiting.push_back({fd, POLLIN, 0});
        }
        const auto now = std::chrono::steady_clock::now();
        int timeout = -1;
        for (const Client& client : clients_) {
            const auto left = std::max<long long>(
                0, std::chrono::ceil<std::chrono::milliseconds>(client.deadline - now).count());
            timeout = static_cast<int>(timeout < 0 ? left : std::min<long long>(timeout, left));
        }
        if (poll(waiting.data(), waiting.size(), timeout) < 0 && errno != EINTR) {
            return;
        }
        std::size_t at = 1 + clients_.size();
        for (const auto& [device, fd] : held) {
            if (waiting[at++].revents & (POLLHUP | POLLERR | POLLNVAL)) {
                ports_.LetGo(device);
            }
        }
        for (const auto& [address, fd] : connections) {
            if (waiting[at++].revents != 0) {
                ports_.Hear(address);
            }
        }
        at = 1;
        std::vector<Client> asking;
        asking.swap(clients_);
        for (const Client& client : asking) {
            if (waiting[at++].revents != 0) {
                Serve(client.fd);
            } else if (std::chrono::steady_clock::now() >= client.deadline) {
                close(client.fd);
            } else {
                clients_.push_back(client);
            }
        }
        if (waiting[0].revents & POLLIN) {
            Accept();
        }
    }
}

// Only this keeper's own user is answered; anyone else is closed on unheard.
void PortKeeper::Accept() {
    const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (client < 0) {
        return;
    }
    ucred peer{};
    socklen_t size = sizeof peer;
    if (getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != getuid()) {
        close(client);
        return;
    }
    clients_.push_back({client, std::chrono::steady_clock::now() + ClientPatience});
}

// Whatever cannot be read as a request, an oversized one included, is refused.
void PortKeeper::Serve(int client) {
    Answer answer;
    int descriptor = -1;
    if (const std::optional<std::string> text = ReceiveMessage(client)) {
        if (const std::optional<Request> request = DecodeRequest(*text)) {
            answer = ports_.Handle(*request, descriptor);
        }
    }
    SendMessage(client, Encode(answer), descriptor);
    close(client);
}

// Ends unless a client has come meanwhile. Under the clients' lock, so that none finds the
// socket just as it goes, nor starts a keeper while this one still has it.
bool PortKeeper::End() {
    const int lock =
        open((socketPath_ + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock >= 0) {
        flock(lock, LOCK_EX);
    }
    pollfd pending{listener_, POLLIN, 0};
    const bool coming = poll(&pending, 1, 0) > 0;
    if (!coming) {
        unlink(socketPath_.c_str());
    }
    if (lock >= 0) {
        close(lock);
    }
    return !coming;
}
