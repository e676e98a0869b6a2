/*
 * Turns a serial server's address into a connected stream that sends and receives without waiting.
 * ConnectTcp has the host name resolved on a detached thread, hands the addresses found to
 * ConnectFound, and the first one that accepts becomes a plain socket stream or, where the address
 * asks for it, a TLS one. One deadline runs through all these steps, so time spent on the name is
 * gone for the connection. Failures on the way leave as std::runtime_error with a message for the
 * user.
 */
#include "routes/network/NetworkStream.h"

#include "linecontrol/Messages.h"
#include "linecontrol/PollUntil.h"
#include "routes/network/TlsStream.h"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netdb.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

class Socket final : public NetworkStream {
  public:
    // The leading :: is needed because the member function Descriptor() hides the type of that
    // name inside the class.
    explicit Socket(::Descriptor fd) : fd_(std::move(fd)) {}

    int Descriptor() const override { return fd_.Get(); }
    // MSG_NOSIGNAL turns a write to a closed connection into a false result instead of a SIGPIPE
    // that would end the process. A partial write counts as failure too: if the socket takes 3 of
    // 7 bytes, the result is false and the other 4 are not retried.
    bool Send(std::string_view bytes) override {
        return send(fd_.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT) ==
               static_cast<ssize_t>(bytes.size());
    }
    // An empty string and nullopt mean different things: the first is "nothing yet, still
    // connected", the second the end. A length of 0 is the peer's orderly close, so it must not be
    // returned as an empty string.
    std::optional<std::string> Receive() override {
        char buffer[4096];
        const ssize_t length = recv(fd_.Get(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (length > 0) {
            return std::string(buffer, static_cast<std::size_t>(length));
        }
        if (length < 0 && (errno == EAGAIN || errno == EINTR)) {
            return std::string();
        }
        return std::nullopt;
    }

  private:
    ::Descriptor fd_;
};

// The resolver has no time limit of its own that this program sets, so it asks on a thread of
// its own, left to finish alone where the deadline passes first.
struct Resolution {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    int error = 0;
    addrinfo* found = nullptr;
    ~Resolution() {
        if (found) {
            freeaddrinfo(found);
        }
    }
};

// Returns null when the deadline passes first. The thread and the waiter share the Resolution, so
// whichever lets go last frees the address list. Host and port are copied into the thread, which
// may outlive the caller's address.
std::shared_ptr<Resolution> Resolve(const NetworkAddress& address, Clock::time_point deadline) {
    auto resolution = std::make_shared<Resolution>();
    std::thread([resolution, host = address.host, port = std::to_string(address.port)] {
        // No AI_ADDRCONFIG: with loopback alone, it would find not even 127.0.0.1.
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICSERV;
        addrinfo* found = nullptr;
        const int error = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
        // The lock is taken only after getaddrinfo returns; held during the lookup, it would keep
        // the waiter from giving up at its deadline.
        const std::lock_guard lock(resolution->mutex);
        resolution->error = error;
        resolution->found = found;
        resolution->finished = true;
        resolution->done.notify_all();
    }).detach();
    std::unique_lock lock(resolution->mutex);
    // The predicate covers a lookup that finished before the wait began, as well as spurious
    // wake-ups.
    if (!resolution->done.wait_until(lock, deadline, [&] { return resolution->finished; })) {
        return nullptr;
    }
    return resolution;
}

// An error raised by the TLS handshake passes straight out of ConnectFound's loop, so the
// remaining addresses are not tried after it.
std::unique_ptr<NetworkStream> Connected(Descriptor fd, const NetworkAddress& address,
                                         Clock::time_point deadline) {
    return address.tls ? StartTls(std::move(fd), address, deadline, UserTlsFiles())
                       : SocketStream(std::move(fd));
}

} // namespace

std::unique_ptr<NetworkStream> SocketStream(Descriptor fd) {
    return std::make_unique<Socket>(std::move(fd));
}

std::unique_ptr<NetworkStream> ConnectTcp(const NetworkAddress& address,
                                          Clock::time_point deadline) {
    // Measured before the lookup, so that the messages name the whole wait and not what the lookup
    // left of it.
    const auto patience = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    const std::shared_ptr<Resolution> resolution = Resolve(address, deadline);
    if (!resolution) {
        // Rounds up to whole seconds: 3200 ms gives 4199 / 1000, told as 4 s.
        throw std::runtime_error(NetworkNameMessage(
            address.Where(), "the name service did not answer within " +
                                 std::to_string((patience.count() + 999) / 1000) + " s"));
    }
    if (resolution->error != 0) {
        throw std::runtime_error(
            NetworkNameMessage(address.Where(), gai_strerror(resolution->error)));
    }
    // The local resolution owns the list that ConnectFound walks, and keeps it alive until the
    // call returns.
    return ConnectFound(resolution->found, address, deadline, patience);
}

std::unique_ptr<NetworkStream> ConnectFound(const addrinfo* found, const NetworkAddress& address,
                                            Clock::time_point deadline,
                                            std::chrono::milliseconds patience) {
    // Stands if no address gets tried at all, as when the lookup used up the time: the failure is
    // then told as silence.
    int error = ETIMEDOUT;
    int left = 0;
    for (const addrinfo* at = found; at; at = at->ai_next) {
        ++left;
    }
    // The share is worked out afresh for each address: with 3 s left and three addresses the first
    // gets 1 s, and if it is refused at once the second gets about 1.5 s. The decrement sits in
    // the loop header so that continue counts an address as used too.
    for (const addrinfo* at = found; at && Clock::now() < deadline; at = at->ai_next, --left) {
        // Each address gets its share of the time left, so that one that never answers, as an
        // IPv6 address without a route can, leaves the next its turn.
        const Clock::time_point tried = Clock::now() + (deadline - Clock::now()) / left;
        Descriptor fd(
            socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, at->ai_protocol));
        if (!fd) {
            error = errno;
            continue;
        }
        if (connect(fd.Get(), at->ai_addr, at->ai_addrlen) == 0) {
            return Connected(std::move(fd), address, deadline);
        }
        error = errno;
        if (error == EINPROGRESS) {
            pollfd connecting{fd.Get(), POLLOUT, 0};
            // Assumes silence until the poll says otherwise; the socket's own result then replaces
            // it.
            error = ETIMEDOUT;
            if (PollUntil({&connecting, 1}, tried) > 0) {
                socklen_t size = sizeof error;
                // A socket becomes writable when its connection fails as well as when it succeeds;
                // only SO_ERROR tells which.
                if (getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
                    error = errno;
                }
                if (error == 0) {
                    return Connected(std::move(fd), address, deadline);
                }
            }
        }
    }
    // The last address tried decides the message: a refusal followed by a silent address is
    // reported as silence.
    if (error == ETIMEDOUT) {
        throw std::runtime_error(
            NetworkSilentMessage(address.Where(), "to accept the connection", patience));
    }
    throw std::runtime_error(NetworkUnreachableMessage(address.Where(), std::strerror(error)));
}
