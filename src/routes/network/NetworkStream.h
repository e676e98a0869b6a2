#pragma once

#include "linecontrol/Descriptor.h"
#include "linecontrol/NetworkPorts.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// A connection to a serial server, behind an interface so that tests can stand a scripted
// server in for a real one.
struct addrinfo;

class NetworkStream {
  public:
    virtual ~NetworkStream() = default;
    // Readable when the server has sent something or the connection has ended.
    virtual int Descriptor() const = 0;
    // False where the connection has ended or cannot take the bytes now.
    virtual bool Send(std::string_view bytes) = 0;
    // What has come, without waiting: empty where nothing has; nothing once the connection has
    // ended.
    virtual std::optional<std::string> Receive() = 0;
};

// A connected socket, which the stream owns.
std::unique_ptr<NetworkStream> SocketStream(Descriptor fd);

// A TCP connection to the address, made by deadline. Every address the name has is tried, IPv4
// and IPv6 alike, whether or not this machine has an interface other than loopback. A failure
// raises an error that says what happened and what to do.
std::unique_ptr<NetworkStream> ConnectTcp(const NetworkAddress& address,
                                          std::chrono::steady_clock::time_point deadline);
// The same once the name has given found: its addresses are tried in turn, each with its share
// of the time left, so that one that never answers leaves the next its turn. patience is the
// whole time, as the user is told it.
std::unique_ptr<NetworkStream> ConnectFound(const addrinfo* found, const NetworkAddress& address,
                                            std::chrono::steady_clock::time_point deadline,
                                            std::chrono::milliseconds patience);
