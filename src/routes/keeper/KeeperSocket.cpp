/*
 * Finds the place of the keeper's Unix socket, makes both ends of it, and passes single datagrams
 * with descriptors beside them. KeeperPlace gives the path that the lock, the listener and the
 * client all start from; ConnectTo and ListenAt differ only in what they have SocketAt do with a
 * new socket. SendMessage and ReceiveMessage then serve either end. Failed system calls are told
 * through errno, so it has to survive any clean-up before the return.
 */
#include "routes/keeper/KeeperSocket.h"

#include "routes/keeper/KeeperProtocol.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <vector>

namespace KeeperProtocol {

namespace {

// The path needs room for its closing null too: with Linux's 108 bytes of sun_path, 107 characters
// fit and 108 are refused rather than cut, which would name another socket.
std::optional<sockaddr_un> Address(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        return std::nullopt;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

// A socket of the keeper's type, given to use with the address at path; an empty one with errno
// where use fails.
template <typename Use> Descriptor SocketAt(const std::string& path, Use use) {
    const std::optional<sockaddr_un> address = Address(path);
    if (!address) {
        errno = ENAMETOOLONG;
        return {};
    }
    // Sequenced packets keep each message whole, as one receive per send, and still have a
    // connection whose closing the other end notices.
    Descriptor fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (fd && use(fd.Get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address)) {
        return fd;
    }
    // Closing may change errno, by which callers tell that no keeper listens from other failures.
    const int error = errno;
    fd.Close();
    errno = error;
    return fd;
}

} // namespace

// The lock lasts as long as the returned descriptor is open, so a caller that drops the result has
// only waited for the holder before it. The file itself stays.
Descriptor TakeStartLock(const std::string& socket) {
    Descriptor lock(
        open((socket + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (lock && flock(lock.Get(), LOCK_EX) != 0) {
        const int error = errno;
        lock.Close();
        errno = error;
    }
    return lock;
}

Descriptor ConnectTo(const std::string& path) {
    return SocketAt(path, [](int fd, const sockaddr* address, socklen_t size) {
        return connect(fd, address, size) == 0;
    });
}

Descriptor ListenAt(const std::string& path) {
    return SocketAt(path, [](int fd, const sockaddr* address, socklen_t size) {
        // Binding fails where the path exists, even if nobody listens there any more, so a socket
        // left behind must be unlinked first.
        return bind(fd, address, size) == 0 && listen(fd, 16) == 0;
    });
}

Place KeeperPlace() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat directory {};
    if (!runtime || runtime[0] != '/') {
        return {{},
                "There is no runtime directory (XDG_RUNTIME_DIR is not set, as outside a login "
                "session)"};
    }
    // No permission bit may be set for group or others: 0700 passes, while 0750 leaves 050 and is
    // refused.
    if (stat(runtime, &directory) != 0 || !S_ISDIR(directory.st_mode) ||
        directory.st_uid != getuid() || (directory.st_mode & 077) != 0) {
        return {{},
                std::string("The runtime directory ") + runtime +
                    " is not this account's own, open to it alone"};
    }
    return {std::string(runtime) + "/rs232tavrel-keeper", {}};
}

bool SendMessage(int socket, const std::string& text, const std::vector<int>& descriptors) {
    iovec data{const_cast<char*>(text.data()), text.size()};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    const std::size_t size = descriptors.size() * sizeof(int);
    std::vector<char> control(CMSG_SPACE(size));
    if (!descriptors.empty()) {
        message.msg_control = control.data();
        message.msg_controllen = control.size();
        // The header's length leaves out the padding that the buffer's size includes: on 64-bit
        // Linux one descriptor gives 20 and 24 bytes.
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(size);
        std::memcpy(CMSG_DATA(header), descriptors.data(), size);
    }
    // With MSG_NOSIGNAL a peer that has gone makes this fail with EPIPE, where SIGPIPE would by
    // default end the process.
    return sendmsg(socket, &message, MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

std::optional<std::string> ReceiveMessage(int socket, std::span<Descriptor> descriptors) {
    // The spare byte tells a message of exactly 4096 bytes, which is taken, from one of 4097,
    // which is not.
    std::string text(MaxMessage + 1, '\0');
    iovec data{text.data(), text.size()};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    // Room for one more than are wanted, so that too many are told from enough.
    std::vector<char> control(CMSG_SPACE((descriptors.size() + 1) * sizeof(int)));
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    const ssize_t length = recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
    // Every descriptor that came, in however many headers, is owned here, so that none is left
    // open unseen: as many as are wanted are the message's, any more close them all.
    std::vector<Descriptor> received;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header;
         header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) {
            continue;
        }
        const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t index = 0; index < count; ++index) {
            int fd = -1;
            std::memcpy(&fd, CMSG_DATA(header) + index * sizeof(int), sizeof(int));
            received.emplace_back(fd);
        }
    }
    const bool whole = length > 0 && static_cast<std::size_t>(length) <= MaxMessage &&
                       !(message.msg_flags & (MSG_TRUNC | MSG_CTRUNC));
    // Too many descriptors do not fail the message: its text is still returned, and the caller's
    // slots stay as they were.
    if (whole && received.size() <= descriptors.size()) {
        std::move(received.begin(), received.end(), descriptors.begin());
    }
    if (!whole) {
        return std::nullopt;
    }
    text.resize(static_cast<std::size_t>(length));
    return text;
}

bool PeerIsThisUser(int socket) {
    ucred peer{};
    socklen_t size = sizeof peer;
    // The kernel recorded these credentials as the connection was set up; a query that fails
    // counts as another user.
    return getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == getuid();
}

} // namespace KeeperProtocol
