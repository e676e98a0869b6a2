#include "keeper/PortKeeper.h"

#include "keeper/KeeperLog.h"
#include "linecontrol/HelperPath.h"
#include "linecontrol/LineWords.h"
#include "linecontrol/Messages.h"
#include "linecontrol/PollUntil.h"
#include "routes/keeper/KeeperSocket.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

using namespace KeeperProtocol;

PortKeeper::PortKeeper(int listener, std::string socketPath, TtyCalls& tty,
                       NetworkLines::Connector connect, std::chrono::milliseconds patience,
                       bool atLogin)
    : listener_(listener), socketPath_(std::move(socketPath)), ports_(tty, std::move(connect)),
      patience_(patience), presets_(HelperPath("rs232tavrel-keeper")), atLogin_(atLogin) {}

PortKeeper::~PortKeeper() = default;

void PortKeeper::Run() {
    if (atLogin_) {
        for (const PlugInPresets::Arrival& arrival : presets_.Present()) {
            SetUp(arrival, "at login");
        }
    }
    while (
        !(ports_.Empty() && clients_.empty() && leases_.empty() && !presets_.Wanted() && End())) {
        const std::map<std::string, int> held = ports_.Descriptors();
        const auto now = std::chrono::steady_clock::now();
        if (clients_.size() < MostIdleClients / 2) {
            crowded_ = false;
        }
        const bool resting = now < restUntil_;
        std::vector<pollfd> waiting{{listener_.Get(), static_cast<short>(resting ? 0 : POLLIN), 0}};
        for (const Client& client : clients_) {
            waiting.push_back({client.fd.Get(), POLLIN, 0});
        }
        // Its holder's word, or its connection's end.
        const std::size_t leasesAt = waiting.size();
        for (const Lease& lease : leases_) {
            waiting.push_back({lease.fd.Get(), POLLIN, 0});
        }
        // Only a hang-up or an error of a port is asked for, never its data.
        for (const auto& [device, fd] : held) {
            waiting.push_back({fd, 0, 0});
        }
        // The presets' and the adapters' news.
        const std::size_t presetsAt = waiting.size();
        for (const int fd : presets_.Descriptors()) {
            waiting.push_back({fd, POLLIN, 0});
        }
        // The network ports' workers' news.
        const std::size_t noticesAt = waiting.size();
        const std::vector<int> notices = ports_.Notices();
        for (const int fd : notices) {
            waiting.push_back({fd, POLLIN, 0});
        }
        std::optional<SteadyTime> first;
        if (resting) {
            first = restUntil_;
        }
        for (const Client& client : clients_) {
            first = std::min(first.value_or(client.deadline), client.deadline);
        }
        for (const Lease& lease : leases_) {
            if (lease.until) {
                first = std::min(first.value_or(*lease.until), *lease.until);
            }
        }
        if (PollUntil(waiting, first) < 0) {
            return;
        }
        const std::size_t leaseCount = leases_.size();
        std::vector<std::pair<Lease, Ending>> ending;
        const auto afterPoll = std::chrono::steady_clock::now();
        for (std::size_t index = 0; index < leaseCount; ++index) {
            Lease& lease = leases_[index];
            if (waiting[leasesAt + index].revents != 0) {
                const std::optional<std::string> word = ReceiveMessage(lease.fd.Get());
                ending.emplace_back(std::move(lease),
                                    word == LeaseEnd ? Ending::Asked : Ending::Went);
            } else if (lease.until && *lease.until <= afterPoll) {
                ending.emplace_back(std::move(lease), Ending::Limit);
            }
        }
        std::erase_if(leases_, [](const Lease& lease) { return !lease.fd; });
        for (auto& [lease, why] : ending) {
            EndLease(std::move(lease), why);
        }
        std::size_t at = leasesAt + leaseCount;
        for (const auto& [device, fd] : held) {
            if (waiting[at++].revents & (POLLHUP | POLLERR | POLLNVAL)) {
                KeeperLog(LOG_NOTICE, "let go of " + device + ", which hung up");
                // Its holders are told by their connections' end; nothing is left to switch.
                std::erase_if(leases_, [&](const Lease& lease) { return lease.port == device; });
                ports_.LetGo(device);
            }
        }
        const auto any = [&](std::size_t from, std::size_t to) {
            return std::any_of(waiting.begin() + static_cast<std::ptrdiff_t>(from),
                               waiting.begin() + static_cast<std::ptrdiff_t>(to),
                               [](const pollfd& each) { return each.revents != 0; });
        };
        // After the hang-ups, so that an adapter plugged in again is not taken for the one
        // still held.
        if (any(presetsAt, noticesAt)) {
            for (const PlugInPresets::Arrival& arrival : presets_.Take()) {
                SetUp(arrival, "at plug-in");
            }
        }
        if (any(noticesAt, waiting.size())) {
            ports_.LetGoOfEnded();
        }
        at = 1;
        std::vector<Client> asking;
        asking.swap(clients_);
        for (Client& client : asking) {
            if (waiting[at++].revents != 0) {
                Serve(std::move(client.fd));
            } else if (std::chrono::steady_clock::now() < client.deadline) {
                clients_.push_back(std::move(client));
            } else {
                KeeperLog(LOG_NOTICE, "let go of a client that asked nothing in time");
            }
        }
        if (waiting[0].revents & POLLIN) {
            Accept();
        }
    }
}

// Only this keeper's own user is answered; anyone else is closed on unheard. Clients that have
// asked nothing yet are bounded, the longest waiting let go first, so that neither idle clients
// nor running out of descriptors keeps the keeper from those that ask, and from its leases.
void PortKeeper::Accept() {
    Descriptor client(accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!client && (errno == EMFILE || errno == ENFILE)) {
        if (clients_.empty()) {
            // Nothing of its own to give up: the listener rests, rather than be found readable
            // again at once.
            restUntil_ = std::chrono::steady_clock::now() + AcceptRest;
        } else {
            LetGoOfIdle("as it ran out of descriptors");
        }
        return;
    }
    if (client && PeerIsThisUser(client.Get())) {
        if (clients_.size() >= MostIdleClients) {
            LetGoOfIdle("as more than " + std::to_string(MostIdleClients) + " were waiting");
        }
        // A client says what it wants as it connects; one that says nothing in time is let go.
        clients_.push_back({std::move(client), std::chrono::steady_clock::now() + patience_});
    } else if (client) {
        KeeperLog(LOG_WARNING, "turned away a client of another account");
    }
}

void PortKeeper::LetGoOfIdle(const std::string& why) {
    clients_.erase(clients_.begin());
    // Said once a crowd, not once a client.
    if (!crowded_) {
        KeeperLog(LOG_WARNING,
                  "let go of the clients that had waited longest without asking, " + why);
        crowded_ = true;
    }
}

void PortKeeper::Asked::Answer(const KeeperProtocol::Answer& answer, std::vector<int> handed) {
    if (version < 7 && handed.size() > 1) {
        handed.resize(1);
    }
    SendMessage(client.Get(), Encode(answer, version), handed);
}

// Whatever cannot be read as a request, an oversized one included, is refused.
void PortKeeper::Serve(Descriptor client) {
    int version = 1;
    const std::optional<std::string> text = ReceiveMessage(client.Get());
    const std::optional<Request> request = text ? DecodeRequest(*text, &version) : std::nullopt;
    Asked asked{std::move(client), std::min(version, Version)};
    if (!request) {
        KeeperLog(LOG_WARNING,
                  "refused a request it could not read, of version " + std::to_string(version));
        asked.Answer(Refused{});
        return;
    }
    std::visit([&](const auto& each) { On(each, asked); }, *request);
}

void PortKeeper::On(const Keep& keep, Asked& asked) {
    std::vector<int> handed;
    const Answer answer = ports_.KeepDevice(keep, handed);
    asked.Answer(answer, handed);
}

void PortKeeper::On(const Peek& peek, Asked& asked) {
    std::vector<int> handed;
    const Answer answer = ports_.PeekAt(peek, handed);
    asked.Answer(answer, handed);
}

void PortKeeper::On(const Break& set, Asked& asked) {
    EndLeasesSwitched(set.port, {LineDevice::Line::TxD});
    asked.Answer(ports_.NoteBreak(set));
}

// Its held lines are switched off first, as nothing would switch them off once it is let go.
void PortKeeper::On(const Release& release, Asked& asked) {
    EndLeasesOf(release.port);
    asked.Answer(ports_.Release(release.port));
}

void PortKeeper::On(const ReleaseAll&, Asked& asked) {
    EndLeasesOf({});
    asked.Answer(ports_.ReleaseAll());
}

void PortKeeper::On(const List&, Asked& asked) {
    asked.Answer(ports_.List());
}

void PortKeeper::On(const Switch& set, Asked& asked) {
    std::vector<LineDevice::Line> lines{set.line};
    if (set.with) {
        lines.push_back(set.with->line);
    }
    EndLeasesSwitched(set.port, lines);
    ports_.Post(set, asked.version, asked.client);
}

void PortKeeper::On(const Read& read, Asked& asked) {
    ports_.Post(read, asked.version, asked.client);
}

void PortKeeper::On(const Follow& follow, Asked& asked) {
    ports_.Post(follow, asked.version, asked.client);
}

// The line's only lease: refused where another holds it; else switched on, and the client's
// connection kept as the lease. A network port's worker answers on the client's connection and
// closes it, so the lease is a copy.
void PortKeeper::On(const Hold& hold, Asked& asked) {
    if (const std::optional<Answer> refused = Refusal(hold)) {
        asked.Answer(*refused);
        return;
    }
    const auto until = hold.limit
                           ? std::optional(std::chrono::steady_clock::now() + hold.limit->most)
                           : std::nullopt;
    if (IsNetworkAddress(hold.port)) {
        Descriptor lease(fcntl(asked.client.Get(), F_DUPFD_CLOEXEC, 0));
        ports_.Post(hold, asked.version, asked.client);
        if (lease) {
            leases_.push_back({std::move(lease), hold.port, hold.line, hold.limit, until,
                               std::nullopt, asked.version});
        }
        return;
    }
    const std::optional<std::uint32_t> since = ports_.Switches(hold.port, hold.line);
    const Answer answer = ports_.SwitchOnHeld(hold);
    asked.Answer(answer);
    if (std::holds_alternative<Done>(answer)) {
        leases_.push_back({std::move(asked.client), hold.port, hold.line, hold.limit, until, since,
                           asked.version});
    }
}

// The loop follows the presets from now on; nothing is held for them until an adapter comes.
void PortKeeper::On(const Presets&, Asked& asked) {
    presets_.Reread();
    asked.Answer(Done{});
}

void PortKeeper::SetUp(const PlugInPresets::Arrival& arrival, const std::string& when) {
    // Only what cannot hold anything of the adapter's own: its kernel name and its ids.
    const std::string what =
        arrival.adapter.device + " (" + arrival.preset.adapter.vendorProduct + ")";
    const std::string device = "/dev/" + arrival.adapter.device;
    const std::string lines = PresetText(arrival.preset.lines);
    if (ports_.SetUpAtPlugIn(device, arrival.preset.lines)) {
        KeeperLog(LOG_NOTICE, "set up " + what + " " + when + ": " + lines);
    } else if (errno == EALREADY) {
        KeeperLog(LOG_INFO, "left " + what + " as it was " + when + ", as it is kept already");
    } else if (errno == EBUSY) {
        KeeperLog(LOG_NOTICE, "left " + what + " alone " + when +
                                  ": it no longer has a new port's settings, so another "
                                  "program, or an earlier keeper, has set it up");
    } else if (ports_.Descriptors().contains(device)) {
        KeeperLog(LOG_WARNING, "set up " + what + " " + when + ": " + lines +
                                   ", but its driver refused the break (" + std::strerror(errno) +
                                   ")");
    } else {
        KeeperLog(LOG_WARNING,
                  "could not set up " + what + " " + when + " (" + std::strerror(errno) + ")");
    }
}

void PortKeeper::EndLease(Lease lease, Ending why) {
    const std::string what = std::string(LineName(lease.line)) + " of " + lease.port;
    // Why is said to the holder before the connection's end; where the limit passed, once the
    // line is off, as the sentence says it is.
    const auto switched = [&] {
        SendMessage(lease.fd.Get(), Encode(Said{HoldSwitchedMessage(lease.port, lease.line)}));
        KeeperLog(LOG_NOTICE, "ended the hold of " + what + ", as another run switched it");
    };
    if (why == Ending::Switched) {
        switched();
        return;
    }
    const auto sayLimit = [&] {
        SendMessage(lease.fd.Get(),
                    Encode(Said{HoldLimitMessage(lease.port, lease.line, lease.limit->text)}));
    };
    const std::string because = why == Ending::Asked   ? "as its holder asked"
                                : why == Ending::Went  ? "as its holder went"
                                : why == Ending::Limit ? "as its limit passed"
                                                       : "as the port was let go of";
    if (IsNetworkAddress(lease.port)) {
        // Switched off by the port's worker, which answers once the server has: the holder
        // reads the limit's sentence first.
        if (why == Ending::Limit) {
            sayLimit();
        }
        ports_.Post(Switch{lease.port, lease.line, false}, Version, lease.fd);
        KeeperLog(LOG_NOTICE, "switched off " + what + ", " + because);
        return;
    }
    const KeptPorts::HoldEnd end = ports_.EndHold(lease.port, lease.line, lease.since);
    const int error = errno;
    if (end == KeptPorts::HoldEnd::Left) {
        // Its holder, asking, is answered so, in its own version; else told, as by a switch.
        if (why == Ending::Asked && lease.version >= 7) {
            SendMessage(lease.fd.Get(), Encode(Left{}));
            KeeperLog(LOG_NOTICE, "left " + what + " as another run switched it, " + because);
        } else {
            switched();
        }
        return;
    }
    const bool off = end == KeptPorts::HoldEnd::Off;
    KeeperLog(off ? LOG_NOTICE : LOG_WARNING,
              (off ? "switched off " : "could not switch off ") + what + ", " + because);
    if (why == Ending::Limit) {
        sayLimit();
    } else if (why == Ending::Asked) {
        SendMessage(lease.fd.Get(),
                    Encode(off ? Answer(Done{}) : Answer(Failed{error ? error : EIO})));
    }
}

std::optional<Answer> PortKeeper::Refusal(const Hold& hold) {
    const auto held = std::find_if(leases_.begin(), leases_.end(), [&](const Lease& lease) {
        return lease.port == hold.port && lease.line == hold.line;
    });
    const bool device = !IsNetworkAddress(hold.port);
    if (held != leases_.end()) {
        // A network port's line is switched only here, so its lease still is; a device's may
        // have been switched on a descriptor handed over.
        if (!device || (ports_.LineOn(hold.port, hold.line) != false &&
                        ports_.Switches(hold.port, hold.line) == held->since)) {
            return Said{HeldAlreadyMessage(hold.port, hold.line)};
        }
        Lease stale = std::move(*held);
        leases_.erase(held);
        EndLease(std::move(stale), Ending::Switched);
    }
    return std::nullopt;
}

void PortKeeper::EndLeasesSwitched(const std::string& port, std::vector<LineDevice::Line> lines) {
    std::vector<Lease> ending;
    for (Lease& lease : leases_) {
        if (lease.port == port &&
            std::find(lines.begin(), lines.end(), lease.line) != lines.end()) {
            ending.push_back(std::move(lease));
        }
    }
    std::erase_if(leases_, [](const Lease& lease) { return !lease.fd; });
    for (Lease& lease : ending) {
        EndLease(std::move(lease), Ending::Switched);
    }
}

void PortKeeper::EndLeasesOf(const std::string& port) {
    std::vector<Lease> ending;
    for (Lease& lease : leases_) {
        if (port.empty() || lease.port == port) {
            ending.push_back(std::move(lease));
        }
    }
    std::erase_if(leases_, [](const Lease& lease) { return !lease.fd; });
    for (Lease& lease : ending) {
        EndLease(std::move(lease), Ending::LetGo);
    }
}

// Ends unless a client has come meanwhile. Under the clients' lock, so that none finds the
// socket just as it goes, nor starts a keeper while this one still has it.
bool PortKeeper::End() {
    const Descriptor lock = TakeStartLock(socketPath_);
    pollfd pending{listener_.Get(), POLLIN, 0};
    if (poll(&pending, 1, 0) > 0) {
        return false;
    }
    // A client that connected since is let go as the socket closes, and waits for this lock
    // to ask again: so the socket is closed before the lock is let go.
    unlink(socketPath_.c_str());
    listener_.Close();
    return true;
}
