#pragma once

#include "linecontrol/LineDevice.h"
#include "linecontrol/LineStates.h"

#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// What the window and the command say to the port keeper: the per-user process that holds each
// port switched through the kernel's driver open from its first set-up on, so that no later open
// happens to move a line, and each network port's connection. One request and one answer per
// connection, each one datagram of text (KeeperSocket.h), but for a lease, whose connection
// stays for its end; a kept port's answer carries a copy of the keeper's descriptor of it.
namespace KeeperProtocol {

// Longer requests and answers are refused, not cut.
inline constexpr std::size_t MaxMessage = 4096;

// The protocol's version. A request of any version after the first starts with its version,
// "v2"; a keeper answers each in the version it was asked in, and refuses a request of a later
// version than its own with its own ("refused 2"). The first version's keeper knew of no
// versions, and refuses any such request with "refused" alone.
inline constexpr int Version = 7;

// Each request that names a port names a device by its node, "/dev/" and a name, nothing else;
// or a network port by its address, rfc2217://HOST:PORT.

// Opens and sets up the device where it is not kept yet, and hands over its descriptor.
struct Keep {
    std::string port;
    // The TIOCM_DTR and TIOCM_RTS bits to put back where the open raised them, and those left
    // alone, as a switch is about to move them.
    int restore = 0;
    int switching = 0;
};
// The kept device's descriptor, or a network port's reported inputs; opens nothing.
struct Peek {
    std::string port;
};
// Notes whether the kept device's TxD is now held in break, which no driver can be asked.
struct Break {
    std::string port;
    bool on = false;
};
struct Release {
    std::string port;
};
struct ReleaseAll {};
struct List {};
// A network port's line, switched through the connection the keeper holds; with a second, RTS
// and DTR together, both asked of the server before either answer is awaited (from version 3).
struct Switch {
    std::string port;
    LineDevice::Line line = LineDevice::Line::TxD;
    bool on = false;
    std::optional<LineDevice::Change> with = std::nullopt;
};
// A network port's lines, as its server says.
struct Read {
    std::string port;
};
// A network port's connection, made where there is none, and its inputs as its server reports
// them: nothing is asked of the server. The first version's keeper is asked Read instead.
struct Follow {
    std::string port;
};

// A line switched on for as long as this connection stays open, and at most for its limit: a
// lease, the line's only one. The client may end it with LeaseEnd, answered once the line is off,
// or from version 7 with Left where another run switched it since;
// its connection closing, as its process ends or dies, ends it too, and so does the keeper by its
// own clock as the limit passes, or as the line is switched by another run, saying which on the
// connection before it closes it. A device's line on already is not held (failed, EALREADY), nor
// one held by another lease, which is said. A device must be kept already (from version 4; with its
// limit, from version 6, which writes the limit as the user did, or "none").
struct Hold {
    std::string port;
    LineDevice::Line line = LineDevice::Line::RTS;
    std::optional<HoldLimit> limit = std::nullopt;
};

// The user's presets read again, and their adapters followed as they are plugged in while any
// are left; it starts a keeper where none runs, which then stays for them (from version 5).
struct Presets {};

using Request =
    std::variant<Keep, Peek, Break, Release, ReleaseAll, List, Switch, Read, Follow, Hold, Presets>;

// What a lease's holder sends on its connection to end it.
inline const std::string LeaseEnd = "v4 end";

// Keep, Peek: the port is kept, and its descriptor comes with the answer, and from version 7
// its switch counts' page after it (SwitchCounts.h); raised says whether this very request
// opened it, which may have raised its lines, and txd what is known of its break.
struct Kept {
    bool raised = false;
    std::optional<bool> txd;
};
// Peek, Release: the keeper does not hold it.
struct NotKept {};
// Keep: the open or the set-up failed, with this errno.
struct Failed {
    int error = 0;
};
// Break, Release, Switch, Presets: done. List: the ports held; ReleaseAll: those let go.
struct Done {
    std::vector<std::string> ports;
};
// A request that cannot be read, by a keeper of this version.
struct Refused {
    int version = Version;
};
// Read, Follow, and Peek of a network port: each line where it is known.
struct Lines {
    LineStates lines;
};
// Switch, Read, Follow: what went wrong, as the user reads it.
struct Said {
    std::string text;
};
// A lease's end, from version 7: another run had switched its device's line since it began, so
// it was left as that run set it.
struct Left {};

using Answer = std::variant<Refused, Kept, NotKept, Failed, Done, Lines, Said, Left>;

// The first version in which a request can be written: a keeper of an earlier one is not asked
// it.
int VersionFor(const Request& request);
std::string Encode(const Request& request, int version = Version);
// version: the request's, where it says one, even one too late to be read; 1 where it does not.
std::optional<Request> DecodeRequest(const std::string& text, int* version = nullptr);
std::string Encode(const Answer& answer, int version = Version);
std::optional<Answer> DecodeAnswer(const std::string& text);

// The port a request names; empty for those that name none.
const std::string& PortOf(const Request& request);

// The answer as what it is, or null where it is another.
template <typename Kind> const Kind* As(const std::optional<Answer>& answer) {
    return answer ? std::get_if<Kind>(&*answer) : nullptr;
}

// Whether a path names a device node directly under /dev, such as /dev/ttyUSB0.
bool IsDeviceNode(const std::string& path);
// Whether a text is a network port's address, as this program writes it.
bool IsNetworkAddress(const std::string& text);

} // namespace KeeperProtocol
