#include "PortKeeper.h"

#include "PortSetUp.h"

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
    : listener_(listener), socketPath_(std::move(socketPath)), tty_(tty) {}

// Closing leaves every line as it is: the hang-up on close was turned off at the set-up.
PortKeeper::~PortKeeper() {
    for (const Client& client : clients_) {
        close(client.fd);
    }
    while (!held_.empty()) {
        LetGo(held_.begin());
    }
    close(listener_);
}

void PortKeeper::Run() {
    while (!(held_.empty() && clients_.empty() && End())) {
        std::vector<pollfd> waiting{{listener_, POLLIN, 0}};
        for (const Client& client : clients_) {
            waiting.push_back({client.fd, POLLIN, 0});
        }
        // Only a hang-up or an error of a port is asked for, never its data.
        for (const auto& [device, port] : held_) {
            waiting.push_back({port.fd, 0, 0});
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
        // Hang-ups first, while each held port still stands where it was polled.
        std::size_t at = 1 + clients_.size();
        for (auto port = held_.begin(); port != held_.end(); ++at) {
            const auto next = std::next(port);
            if (waiting[at].revents & (POLLHUP | POLLERR | POLLNVAL)) {
                LetGo(port);
            }
            port = next;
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

void PortKeeper::Serve(int client) {
    Answer answer;
    int descriptor = -1;
    if (const std::optional<std::string> text = ReceiveMessage(client)) {
        if (const std::optional<Request> request = DecodeRequest(*text)) {
            answer = Handle(*request, descriptor);
        }
        SendMessage(client, Encode(answer), descriptor);
    }
    close(client);
}

Answer PortKeeper::Handle(const Request& request, int& descriptor) {
    Answer answer;
    auto port = held_.find(request.device);
    if (port != held_.end() && Hungup(port->second.fd)) {
        LetGo(port);
        port = held_.end();
    }
    switch (request.kind) {
    case Request::Keep:
        if (port == held_.end()) {
            const OpenedPort opened =
                OpenAndSetUp(tty_, request.device, request.wanted, request.switching);
            if (opened.fd < 0) {
                answer.kind = Answer::Failed;
                answer.error = opened.error;
                return answer;
            }
            port = held_.emplace(request.device, Held{opened.fd, std::nullopt}).first;
            answer.raised = opened.raised;
        }
        [[fallthrough]];
    case Request::Peek:
        if (port == held_.end()) {
            answer.kind = Answer::NotKept;
            return answer;
        }
        answer.kind = Answer::Kept;
        answer.txd = port->second.txd;
        descriptor = port->second.fd;
        return answer;
    case Request::Break:
    case Request::Release:
        if (port == held_.end()) {
            answer.kind = Answer::NotKept;
            return answer;
        }
        if (request.kind == Request::Break) {
            port->second.txd = request.on;
        } else {
            LetGo(port);
        }
        break;
    case Request::ReleaseAll:
        while (!held_.empty()) {
            LetGo(held_.begin());
        }
        break;
    case Request::List:
        for (const auto& [device, kept] : held_) {
            answer.devices.push_back(device);
        }
        break;
    }
    answer.kind = Answer::Done;
    return answer;
}

void PortKeeper::LetGo(std::map<std::string, Held>::iterator port) {
    tty_.Close(port->second.fd);
    held_.erase(port);
}

bool PortKeeper::Hungup(int fd) const {
    pollfd state{fd, 0, 0};
    return poll(&state, 1, 0) > 0 && (state.revents & (POLLHUP | POLLERR | POLLNVAL));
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
