#pragma once

#include "linecontrol/Descriptor.h"

#include <arpa/inet.h>
#include <cstdint>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

// A listener on loopback, with the address it took: a server that accepts nothing, so that
// the kernel completes each connection and nothing answers on it.
struct Listener {
    explicit Listener(int backlog) : fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
            listen(fd.Get(), backlog) != 0) {
            fd.Close();
        }
    }
    // A connection that fills a queue of none, so that the listener leaves every further one
    // unanswered, as an address that nothing answers.
    Descriptor Fill() {
        Descriptor connection(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        pollfd queued{fd.Get(), POLLIN, 0};
        if (::connect(connection.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) !=
                0 ||
            poll(&queued, 1, 5000) != 1) {
            connection.Close();
        }
        return connection;
    }
    addrinfo Found(addrinfo* next) {
        addrinfo found{};
        found.ai_family = AF_INET;
        found.ai_socktype = SOCK_STREAM;
        found.ai_addr = reinterpret_cast<sockaddr*>(&address);
        found.ai_addrlen = sizeof address;
        found.ai_next = next;
        return found;
    }
    std::uint16_t Port() const { return ntohs(address.sin_port); }

    Descriptor fd;
    sockaddr_in address{};
};
