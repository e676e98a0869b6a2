#include "discovery/NetworkBrowser.h"

#include "discovery/Avahi.h"

#include <cctype>
#include <deque>
#include <list>
#include <map>
#include <set>
#include <sys/time.h>
#include <utility>

namespace {

// What servers of serial ports announce themselves as.
constexpr const char* ServiceType = "_iostream._tcp";
// No DNS record holds more; nor does a server have more to say of a port.
constexpr std::size_t LongestRecord = 255;
// Bounds what one announcement can make this program store: a 65th record is dropped.
constexpr std::size_t MostRecords = 64;

// What a run of numbered names shares: the name less its last digits, spaces and marks.
// "Flood 1" to "Flood 500" take turns as one.
std::string Stem(const std::string& name) {
    std::size_t end = name.size();
    while (end > 0 &&
           (std::isdigit(static_cast<unsigned char>(name[end - 1])) ||
            std::ispunct(static_cast<unsigned char>(name[end - 1])) || name[end - 1] == ' ')) {
        --end;
    }
    return name.substr(0, end);
}

} // namespace

struct NetworkBrowser::State {
    struct Pending {
        AvahiIfIndex interface;
        AvahiProtocol protocol;
        std::string name;
        std::string type;
        std::string domain;
    };

    Listener listener;
    std::function<bool(const std::string&)> wanted;
    const Avahi* avahi = nullptr;
    AvahiThreadedPoll* poll = nullptr;
    AvahiClient* client = nullptr;
    // Where each name is announced (interface, protocol), and what was told of it.
    std::map<std::string, std::set<std::pair<AvahiIfIndex, AvahiProtocol>>> instances;
    std::map<std::string, Announcement> said;
    int resolving = 0;
    // Waiting for their turn to be resolved: each stem's in the order announced, the stems
    // taking turns, so that many alike names never hold up one of another kind.
    std::map<std::string, std::deque<Pending>> waiting;
    std::list<std::string> turns;
    bool cut = false;
    // Resolves wait until avahi has told every name it already knows: each resolve it is asked
    // for is answered behind those names, and every name should be in its turn.
    bool told = false;
    bool allForNow = false;
    bool settled = false;
    bool failed = false;

    void Fail(const std::string& why) {
        if (!failed) {
            failed = true;
            listener.failed(why);
        }
    }
    void Settle() {
        if (allForNow && resolving == 0 && turns.empty() && !settled) {
            settled = true;
            listener.settled();
        }
    }
    std::string Why(int error) const { return avahi->avahi_strerror(error); }
    void Wait(Pending pending) {
        const std::string stem = Stem(pending.name);
        std::deque<Pending>& queue = waiting[stem];
        if (queue.empty()) {
            turns.push_back(stem);
        }
        queue.push_back(std::move(pending));
    }
    // The next stem's first, that stem then going to the back of the turns.
    Pending Next() {
        const std::string stem = turns.front();
        turns.pop_front();
        std::deque<Pending>& queue = waiting[stem];
        Pending next = std::move(queue.front());
        queue.pop_front();
        if (queue.empty()) {
            waiting.erase(stem);
        } else {
            turns.push_back(stem);
        }
        return next;
    }
    void Forget(const std::string& name, AvahiIfIndex interface, AvahiProtocol protocol) {
        const std::string stem = Stem(name);
        const auto queue = waiting.find(stem);
        if (queue == waiting.end()) {
            return;
        }
        std::erase_if(queue->second, [&](const Pending& pending) {
            return pending.name == name && pending.interface == interface &&
                   pending.protocol == protocol;
        });
        if (queue->second.empty()) {
            waiting.erase(queue);
            turns.remove(stem);
        }
    }
};

namespace {

using State = NetworkBrowser::State;

void Pump(State& state);

void Resolved(AvahiServiceResolver* resolver, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event,
              const char* name, const char*, const char*, const char* host,
              const AvahiAddress* address, std::uint16_t port, AvahiStringList* txt,
              AvahiLookupResultFlags, void* data) {
    auto& state = *static_cast<State*>(data);
    if (event == AVAHI_RESOLVER_FOUND && name && state.instances.contains(name)) {
        Announcement announcement{name, host ? host : "", "", port, {}};
        char text[AVAHI_ADDRESS_STR_MAX] = "";
        if (address) {
            state.avahi->avahi_address_snprint(text, sizeof text, address);
        }
        announcement.address = text;
        for (std::size_t count = 0; txt && count < MostRecords;
             txt = state.avahi->avahi_string_list_get_next(txt), ++count) {
            const auto* bytes =
                reinterpret_cast<const char*>(state.avahi->avahi_string_list_get_text(txt));
            announcement.txt.emplace_back(
                bytes, std::min(state.avahi->avahi_string_list_get_size(txt), LongestRecord));
        }
        // One item a name: an IPv4 address is kept over another, as it needs no interface.
        const auto listener = state.said.find(name);
        const bool v4 = address && address->proto == AVAHI_PROTO_INET;
        if (listener == state.said.end() ||
            (v4 && listener->second.address.find(':') != std::string::npos)) {
            state.said[name] = announcement;
            state.listener.found(announcement);
        }
    }
    state.avahi->avahi_service_resolver_free(resolver);
    --state.resolving;
    Pump(state);
    state.Settle();
}

// Starts the next resolves while fewer than the most are running; one that avahi cannot start
// now is tried again, first, once another has ended.
void Pump(State& state) {
    while (state.told && state.resolving < NetworkBrowser::MostResolving && !state.turns.empty()) {
        State::Pending next = state.Next();
        if (!state.avahi->avahi_service_resolver_new(
                state.client, next.interface, next.protocol, next.name.c_str(), next.type.c_str(),
                next.domain.c_str(), AVAHI_PROTO_UNSPEC, AvahiLookupFlags(0), Resolved, &state)) {
            if (state.resolving == 0) {
                continue;
            }
            const std::string stem = Stem(next.name);
            std::deque<State::Pending>& queue = state.waiting[stem];
            if (queue.empty()) {
                state.turns.remove(stem);
            }
            state.turns.push_front(stem);
            queue.push_front(std::move(next));
            return;
        }
        ++state.resolving;
    }
}

void Browsed(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
             AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
             AvahiLookupResultFlags, void* data) {
    auto& state = *static_cast<State*>(data);
    switch (event) {
    case AVAHI_BROWSER_NEW:
        if (state.wanted && !state.wanted(name)) {
            break;
        }
        if (!state.instances.contains(name) &&
            state.instances.size() >= NetworkBrowser::MostServices) {
            if (!std::exchange(state.cut, true)) {
                state.listener.cut();
            }
            break;
        }
        state.instances[name].insert({interface, protocol});
        state.listener.heard();
        state.Wait({interface, protocol, name, type, domain});
        Pump(state);
        break;
    case AVAHI_BROWSER_REMOVE:
        state.Forget(name, interface, protocol);
        if (auto found = state.instances.find(name); found != state.instances.end()) {
            found->second.erase({interface, protocol});
            if (found->second.empty()) {
                state.instances.erase(found);
                if (state.said.erase(name) != 0) {
                    state.listener.gone(name);
                }
            }
        }
        break;
    case AVAHI_BROWSER_ALL_FOR_NOW:
        state.allForNow = true;
        state.told = true;
        Pump(state);
        state.Settle();
        break;
    case AVAHI_BROWSER_FAILURE:
        state.Fail("the search failed (" +
                   state.Why(state.avahi->avahi_client_errno(state.client)) + ")");
        break;
    case AVAHI_BROWSER_CACHE_EXHAUSTED:
        state.told = true;
        Pump(state);
        break;
    }
}

// Avahi may call this before avahi_client_new has returned, when state.client is not set yet;
// hence the client is taken from the argument.
void ClientChanged(AvahiClient* client, AvahiClientState now, void* data) {
    auto& state = *static_cast<State*>(data);
    if (now == AVAHI_CLIENT_FAILURE) {
        state.Fail("the system's service discovery, avahi, went away (" +
                   state.Why(state.avahi->avahi_client_errno(client)) + ")");
    }
}

// On the browser's thread, so that a daemon slow to answer holds up none of the caller's.
void Begin(AvahiTimeout* timeout, void* data) {
    auto& state = *static_cast<State*>(data);
    const Avahi& avahi = *state.avahi;
    avahi.avahi_threaded_poll_get(state.poll)->timeout_free(timeout);
    int error = 0;
    state.client = avahi.avahi_client_new(avahi.avahi_threaded_poll_get(state.poll),
                                          AvahiClientFlags(0), ClientChanged, &state, &error);
    if (!state.client) {
        state.Fail("the system's service discovery, avahi, cannot be reached (" + state.Why(error) +
                   ")");
        return;
    }
    if (!avahi.avahi_service_browser_new(state.client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                         ServiceType, nullptr, AvahiLookupFlags(0), Browsed,
                                         &state)) {
        state.Fail("the search could not begin (" +
                   state.Why(avahi.avahi_client_errno(state.client)) + ")");
        return;
    }
    state.listener.heard();
}

} // namespace

NetworkBrowser::NetworkBrowser(Listener listener, const Avahi* standIn,
                               std::function<bool(const std::string& name)> wanted)
    : state_(std::make_unique<State>()) {
    State& state = *state_;
    state.listener = std::move(listener);
    state.wanted = std::move(wanted);
    const char* why = nullptr;
    state.avahi = standIn ? standIn : LoadAvahi(&why);
    if (!state.avahi) {
        state.Fail(std::string("the system's service discovery is not installed: ") + why);
        return;
    }
    const Avahi& avahi = *state.avahi;
    state.poll = avahi.avahi_threaded_poll_new();
    if (!state.poll) {
        state.Fail("the search could not begin (out of memory)");
        return;
    }
    const AvahiPoll* const api = avahi.avahi_threaded_poll_get(state.poll);
    const timeval now{};
    if (!api->timeout_new(api, &now, Begin, &state) ||
        avahi.avahi_threaded_poll_start(state.poll) < 0) {
        state.Fail("its thread could not start");
    }
}

// Its thread stops before the client, and with it every search, is freed.
NetworkBrowser::~NetworkBrowser() {
    State& state = *state_;
    if (!state.poll) {
        return;
    }
    // Waits for the thread to end, so nothing is told after this. Run from one of the callbacks,
    // it would be waiting for itself.
    state.avahi->avahi_threaded_poll_stop(state.poll);
    if (state.client) {
        state.avahi->avahi_client_free(state.client);
    }
    state.avahi->avahi_threaded_poll_free(state.poll);
}
