#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// What the window and the command say to the port keeper: the per-user process that holds each
// port switched through the kernel's driver open from its first set-up on, so that no later open
// happens to move a line. One request and one answer per connection, each one datagram of
// text; a kept port's answer carries a copy of the keeper's descriptor of it.
namespace KeeperProtocol {

// Longer requests and answers are refused, not cut.
inline constexpr std::size_t MaxMessage = 4096;

struct Request {
    // Keep and Break are a device's; Switch and Read a network port's; Peek and Release either's.
    enum Kind { Keep, Peek, Break, Release, ReleaseAll, List, Switch, Read };
    Request(Kind kind = List, std::string device = {}, int wanted = 0, int switching = 0,
            bool on = false)
        : kind(kind), device(std::move(device)), wanted(wanted), switching(switching), on(on) {}
    Kind kind;
    // A device node: "/dev/" and a name, nothing else; or a network port's address,
    // rfc2217://HOST:PORT.
    std::string device;
    // Keep: the TIOCM_DTR and TIOCM_RTS bits to put back where the open raised them, and the one
    // left alone, as its switch is about to move it. Break: whether TxD is now held in break.
    // Switch: the line, as LineDevice::Line numbers it, and on.
    int wanted;
    int switching;
    bool on;
};

struct Answer {
    enum Kind {
        // Keep, Peek: the port is kept, and its descriptor comes with the answer; raised says
        // whether this very request opened it, which may have raised its lines, and txd what is
        // known of its break.
        Kept,
        // Peek, Release: the keeper does not hold it.
        NotKept,
        // Keep: the open or the set-up failed, with error.
        Failed,
        // Break, Release: done. List: the devices held; ReleaseAll: those let go.
        Done,
        // A malformed request.
        Refused,
        // Read, and Peek of a network port: lines, where each is known.
        Lines,
        // Switch, Read: what went wrong, as the user reads it, in said.
        Said,
    };
    Kind kind = Refused;
    bool raised = false;
    std::optional<bool> txd;
    int error = 0;
    std::vector<std::string> devices;
    // TxD, RTS, DTR, then CTS, DSR, DCD, RI.
    std::array<std::optional<bool>, 7> lines{};
    std::string said;
};

std::string Encode(const Request& request);
std::optional<Request> DecodeRequest(const std::string& text);
std::string Encode(const Answer& answer);
std::optional<Answer> DecodeAnswer(const std::string& text);

// Whether a path names a device node directly under /dev, such as /dev/ttyUSB0.
bool DeviceNode(const std::string& path);
// Whether a text is a network port's address, as this program writes it.
bool NetworkNode(const std::string& text);

// The keeper's socket in the user's runtime directory, if there is one that only this user may
// enter; else why not, as a sentence, in nowhere.
struct Place {
    std::string socket;
    std::string nowhere;
};
Place KeeperPlace();

// One datagram, with a descriptor to pass where it is not -1. False with errno on failure.
bool SendMessage(int socket, const std::string& text, int descriptor = -1);
// One datagram, and the descriptor passed with it, if any (close-on-exec). Nothing on failure,
// a datagram too long, or the peer's end.
std::optional<std::string> ReceiveMessage(int socket, int* descriptor = nullptr);

} // namespace KeeperProtocol
