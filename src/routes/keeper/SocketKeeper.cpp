#include "routes/keeper/SocketKeeper.h"

#include "linecontrol/HelperPath.h"
#include "linecontrol/Messages.h"
#include "linecontrol/NetworkPorts.h"
#include "routes/keeper/KeeperSocket.h"
#include "settings/SettingsFolder.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace KeeperProtocol;

namespace {

// Opening a port and setting it up takes the driver a few of its USB requests at most; a keeper
// that has not answered by then is taken for none.
constexpr std::chrono::milliseconds AnswerTimeout{10000};

bool NoneListens() {
    return errno == ENOENT || errno == ECONNREFUSED;
}

// Starts the keeper on a listening socket at path, detached from this process, so that it
// outlives it and is never left for it to reap. Only async-signal-safe calls after the fork. 0,
// or why it could not be started: the errno of a failed exec comes back on a close-on-exec pipe.
int StartKeeper(const std::string& keeperPath, int listener, const std::string& path) {
    char* const argv[] = {const_cast<char*>(keeperPath.c_str()), const_cast<char*>(path.c_str()),
                          nullptr};
    // Nothing of this process's environment but where the user's settings are, so that the
    // keeper finds the same files for the network ports it connects to.
    std::string configHome = "XDG_CONFIG_HOME=" + UserConfigHome();
    char* const environment[] = {configHome.data(), nullptr};
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        return errno;
    }
    const Descriptor heard(report[0]);
    Descriptor told(report[1]);
    const pid_t child = fork();
    if (child < 0) {
        return errno;
    }
    if (child == 0) {
        setsid();
        if (fork() == 0) {
            const int nothing = open("/dev/null", O_RDWR | O_CLOEXEC);
            dup2(listener, STDIN_FILENO);
            dup2(nothing, STDOUT_FILENO);
            dup2(nothing, STDERR_FILENO);
            // The pipe's end is kept past the range closed, as the exec closes it.
            const int kept = fcntl(told.Get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
            close_range(STDERR_FILENO + 1, kept - 1, 0);
            close_range(kept + 1, ~0U, 0);
            execve(keeperPath.c_str(), argv, environment);
            const int error = errno;
            [[maybe_unused]] const ssize_t written = write(kept, &error, sizeof error);
        }
        _exit(0);
    }
    told.Close();
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t length;
    while ((length = read(heard.Get(), &error, sizeof error)) < 0 && errno == EINTR) {
    }
    return length == sizeof error ? error : 0;
}

} // namespace

// Waits until a keeper that is ending has gone, which it does under the start lock, then
// connects as at first.
Descriptor SocketKeeper::ConnectAfterEnd(bool start) {
    const Place place = KeeperPlace();
    if (!place.socket.empty()) {
        // Let go before connecting, which may take the lock again to start a keeper.
        TakeStartLock(place.socket);
    }
    return Connect(start);
}

std::string KeeperPath() {
    return HelperPath("rs232tavrel-keeper");
}

SocketKeeper::SocketKeeper(std::string keeperPath, std::function<void(const std::string&)> notices)
    : keeperPath_(std::move(keeperPath)), notices_(std::move(notices)) {}

void SocketKeeper::Notice(const std::string& sentence) {
    if (!noticed_.exchange(true)) {
        notices_(sentence);
    }
}

// A socket to this user's keeper; where none runs and start is true, a new keeper's. Empty
// where none can be had.
Descriptor SocketKeeper::Connect(bool start) {
    const Place place = KeeperPlace();
    if (place.socket.empty()) {
        if (start) {
            Notice(NoKeeperMessage(place.whyNone));
        }
        return {};
    }
    if (place.socket.size() >= sizeof(sockaddr_un::sun_path)) {
        if (start) {
            Notice(NoKeeperMessage("The port keeper's socket would be " + place.socket +
                                   ", a path too long for a socket (XDG_RUNTIME_DIR)"));
        }
        return {};
    }
    Descriptor fd = ConnectTo(place.socket);
    if (!fd && start && NoneListens()) {
        // One start at a time, and none while a keeper that holds nothing is ending.
        if (const Descriptor lock = TakeStartLock(place.socket)) {
            fd = ConnectTo(place.socket);
            if (!fd && NoneListens()) {
                // Left by a keeper that was killed: nothing listens there.
                unlink(place.socket.c_str());
                if (const Descriptor listener = ListenAt(place.socket)) {
                    // Connected before the keeper starts, so that it finds someone asking.
                    fd = ConnectTo(place.socket);
                    if (const int error =
                            fd ? StartKeeper(keeperPath_, listener.Get(), place.socket) : 0) {
                        fd.Close();
                        unlink(place.socket.c_str());
                        errno = error;
                    }
                }
            }
        }
        if (!fd) {
            Notice(NoKeeperMessage("The port keeper could not be started from " + keeperPath_ +
                                   " (" + std::strerror(errno) + ")"));
            return {};
        }
    }
    if (!fd) {
        if (start || !NoneListens()) {
            Notice(NoKeeperMessage("The port keeper's socket " + place.socket +
                                   " cannot be reached (" + std::strerror(errno) + ")"));
        }
        return {};
    }
    if (!PeerIsThisUser(fd.Get())) {
        Notice(NoKeeperMessage("The port keeper's socket " + place.socket +
                               " is held by another account, so it was not used. Remove that "
                               "socket to have ports kept again"));
        return {};
    }
    return fd;
}

// What the keeper answers on a connected socket: nothing where it ended before answering, as a
// keeper that ends just as a client connects does. One that does not answer in time is said.
std::optional<std::string> SocketKeeper::Exchange(const Descriptor& fd, const std::string& text,
                                                  std::span<Descriptor> received) {
    auto patience = AnswerTimeout;
    if (answerBy_) {
        patience = std::clamp(std::chrono::ceil<std::chrono::milliseconds>(
                                  *answerBy_ - std::chrono::steady_clock::now()),
                              std::chrono::milliseconds(1), AnswerTimeout);
    }
    const timeval timeout{static_cast<time_t>(patience.count() / 1000),
                          static_cast<suseconds_t>(patience.count() % 1000 * 1000)};
    setsockopt(fd.Get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (!SendMessage(fd.Get(), text)) {
        return std::nullopt;
    }
    std::optional<std::string> answer = ReceiveMessage(fd.Get(), received);
    if (!answer && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        throw std::runtime_error(KeeperSilentMessage(patience));
    }
    return answer;
}

// One connection, kept open as the lease; a keeper of an earlier version answers that it cannot.
std::optional<KeeperLink::Leased> SocketKeeper::Lease(const Hold& hold) {
    Descriptor fd = Connect(true);
    if (!fd) {
        return std::nullopt;
    }
    Descriptor received;
    const std::optional<std::string> text = Exchange(fd, Encode(hold), {&received, 1});
    const std::optional<Answer> answer = text ? DecodeAnswer(*text) : std::nullopt;
    if (!answer || received) {
        throw std::runtime_error(KeeperUnreadableMessage(KeeperPlace().socket));
    }
    // Its later answer, to the lease's end, is waited for as long as any.
    const timeval none{};
    setsockopt(fd.Get(), SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
    return Leased{*answer, std::move(fd)};
}

std::optional<KeeperLink::Reply> SocketKeeper::Ask(const Request& request) {
    // A network port's switch or read makes the connection that the keeper then holds; presets
    // need a keeper to follow them.
    const bool starts =
        std::holds_alternative<Keep>(request) || std::holds_alternative<Presets>(request) ||
        std::holds_alternative<Switch>(request) || std::holds_alternative<Read>(request);
    int version = Version;
    std::optional<Answer> answer;
    Reply reply;
    // A keeper that ends as this one connects is waited for, through the start lock, and asked
    // once more, or a new one started; one of an earlier version is asked in its own.
    for (int attempt = 0; attempt < 3 && (!answer || As<Refused>(answer)); ++attempt) {
        const bool ended = attempt > 0 && !answer;
        const Descriptor fd = ended ? ConnectAfterEnd(starts) : Connect(starts);
        if (!fd) {
            return std::nullopt;
        }
        errno = 0;
        std::array<Descriptor, 2> received;
        const std::optional<std::string> text = Exchange(fd, Encode(request, version), received);
        reply.fd = std::move(received[0]);
        reply.counts = std::move(received[1]);
        answer = text ? DecodeAnswer(*text) : std::nullopt;
        if (text && !answer) {
            break;
        }
        if (const Refused* refused = As<Refused>(answer)) {
            if (refused->version >= version) {
                throw std::runtime_error(KeeperRefusedMessage());
            }
            // What its version cannot say is left to the caller to ask otherwise.
            if (refused->version < VersionFor(request)) {
                reply.answer = *answer;
                return reply;
            }
            version = refused->version;
        }
    }
    // A descriptor comes with a kept port's answer, and with nothing else.
    if (!answer) {
        throw std::runtime_error(KeeperUnreadableMessage(KeeperPlace().socket));
    }
    if (As<Refused>(answer)) {
        throw std::runtime_error(KeeperRefusedMessage());
    }
    if ((As<Kept>(answer) != nullptr) != static_cast<bool>(reply.fd) ||
        (reply.counts && !As<Kept>(answer))) {
        throw std::runtime_error(KeeperUnreadableMessage(KeeperPlace().socket));
    }
    reply.answer = *answer;
    return reply;
}
