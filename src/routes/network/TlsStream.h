#pragma once

#include "routes/network/NetworkStream.h"

#include <chrono>
#include <memory>
#include <string>

// What a TLS connection to a serial server trusts and shows: each file is used where it exists.
struct TlsFiles {
    // Certificates of authorities to trust besides the system's, in PEM.
    std::string authorities;
    // This client's certificate and its key, in PEM, for a server that asks for one.
    std::string certificate;
    std::string key;
};

// ca.pem, client.pem and client.key in the user's configuration directory.
TlsFiles UserTlsFiles();

// TLS on a connected socket, which the stream then owns: the handshake done by deadline, the
// server's certificate checked against the system's authorities and the files', and its name
// against the address's host. A failure closes the socket and raises an error that says what
// happened and what to do.
std::unique_ptr<NetworkStream> StartTls(Descriptor fd, const NetworkAddress& address,
                                        std::chrono::steady_clock::time_point deadline,
                                        const TlsFiles& files);
