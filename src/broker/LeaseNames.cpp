/*
 * Gives each line a socket address built from its port and bit, so that binding it claims the line
 * and a datagram sent to it reaches the holder. Taking, telling and reading must agree on that
 * address, hence the one name builder and the one address builder.
 */
#include "broker/LeaseNames.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>

namespace {

constexpr int NameSocket = SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK;

// An abstract address: a NUL, then the name, with no NUL after it.
socklen_t AddressOf(const std::string& name, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    const std::size_t length = std::min(name.size(), sizeof address.sun_path - 1);
    std::memcpy(address.sun_path + 1, name.data(), length);
    // The length counts only the bytes used, since trailing NULs would be part of an abstract name
    // and make it a different one.
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
}

} // namespace

LeaseNames::LeaseNames(std::string prefix) : prefix_(std::move(prefix)) {}

std::string LeaseNames::Name(std::uint16_t port, std::uint8_t mask) const {
    char name[32];
    // Port 0x3fc with mask 0x02 gives "-03fc-02" after the prefix.
    std::snprintf(name, sizeof name, "-%04x-%02x", port, mask);
    return prefix_ + name;
}

Descriptor LeaseNames::Take(std::uint16_t port, std::uint8_t mask) const {
    Descriptor name(socket(AF_UNIX, NameSocket, 0));
    if (!name) {
        return name;
    }
    sockaddr_un address;
    const socklen_t length = AddressOf(Name(port, mask), address);
    if (bind(name.Get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        // Closing may overwrite errno, which the caller reads to tell a held name from other
        // failures.
        const int error = errno;
        name.Close();
        errno = error;
    }
    return name;
}

void LeaseNames::SwitchedOff(std::uint16_t port, std::uint8_t mask) const {
    if (!teller_) {
        teller_ = Descriptor(socket(AF_UNIX, NameSocket, 0));
    }
    sockaddr_un address;
    const socklen_t length = AddressOf(Name(port, mask), address);
    // Nobody holds it, mostly: that is no failure.
    sendto(teller_.Get(), "off", 3, MSG_DONTWAIT | MSG_NOSIGNAL,
           reinterpret_cast<const sockaddr*>(&address), length);
}

bool LeaseNames::Told(int name) {
    bool told = false;
    char word[8];
    while (recv(name, word, sizeof word, MSG_DONTWAIT) >= 0) {
        told = true;
    }
    return told;
}
