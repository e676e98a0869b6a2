#pragma once

#include "linecontrol/Descriptor.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

// Where the keeper listens, and how a request and its answer cross its socket: one datagram
// each, with a port's descriptor beside an answer that hands one over.
namespace KeeperProtocol {

// The keeper's socket in the user's runtime directory, if there is one that only this user may
// enter; else why not, as the start of a sentence, in whyNone.
struct Place {
    std::string socket;
    std::string whyNone;
};
Place KeeperPlace();

// The start lock beside the keeper's socket, taken (it waits): under it a keeper is started,
// and under it one ends, so that no client finds the socket just as it goes. Empty, errno set,
// where it cannot be taken.
Descriptor TakeStartLock(const std::string& socket);

// A socket connected to the one listening at path; an empty one with errno where none listens
// there (ENOENT, ECONNREFUSED) or the path is too long for a socket (ENAMETOOLONG).
Descriptor ConnectTo(const std::string& path);
// A socket bound at path and listening; an empty one with errno where it cannot be.
Descriptor ListenAt(const std::string& path);

// One datagram, with the descriptors to pass. False with errno on failure.
bool SendMessage(int socket, const std::string& text, const std::vector<int>& descriptors = {});
// One datagram, and the descriptors passed with it (close-on-exec), in order, where as many are
// wanted at most as descriptors holds; else every one is closed. Nothing on failure, a datagram
// too long, or the peer's end.
std::optional<std::string> ReceiveMessage(int socket, std::span<Descriptor> descriptors = {});

// Whether the process at the other end of a connected socket runs as this one's user.
bool PeerIsThisUser(int socket);

} // namespace KeeperProtocol
