#pragma once

#include "discovery/Avahi.h"

#include <cstdio>
#include <string>
#include <vector>

// The calls of avahi as the browser makes them, answered by the test: the browse's and each
// resolve's callbacks are kept, for the test to call as the daemon would, on its own thread.
// One at a time, as its state is the process's.
struct StandInAvahi {
    struct Resolve {
        AvahiIfIndex interface;
        AvahiProtocol protocol;
        std::string name;
        AvahiServiceResolverCallback callback;
        void* data;
    };

    static inline AvahiServiceBrowserCallback browsed = nullptr;
    static inline void* browsing = nullptr;
    static inline std::vector<Resolve> resolves;

    static const Avahi* Calls() {
        static int token;
        // Its timeouts are due at once: the browser's start runs on the caller's thread.
        static const AvahiPoll poll{
            nullptr,
            nullptr,
            nullptr,
            nullptr,
            nullptr,
            [](const AvahiPoll*, const struct timeval*, AvahiTimeoutCallback callback, void* data) {
                auto* const timeout = reinterpret_cast<AvahiTimeout*>(&token);
                callback(timeout, data);
                return timeout;
            },
            nullptr,
            [](AvahiTimeout*) {},
        };
        static const Avahi calls{
            [](void) { return reinterpret_cast<AvahiThreadedPoll*>(&token); },
            [](AvahiThreadedPoll*) { return &poll; },
            [](AvahiThreadedPoll*) { return 0; },
            [](AvahiThreadedPoll*) { return 0; },
            [](AvahiThreadedPoll*) {},
            [](AvahiThreadedPoll*) {},
            [](AvahiThreadedPoll*) {},
            [](const AvahiPoll*, AvahiClientFlags, AvahiClientCallback, void*, int*) {
                return reinterpret_cast<AvahiClient*>(&token);
            },
            [](AvahiClient*) {},
            [](AvahiClient*) { return 0; },
            [](int) { return "no error"; },
            [](AvahiClient*, AvahiIfIndex, AvahiProtocol, const char*, const char*,
               AvahiLookupFlags, AvahiServiceBrowserCallback callback, void* data) {
                browsed = callback;
                browsing = data;
                return reinterpret_cast<AvahiServiceBrowser*>(&token);
            },
            [](AvahiServiceBrowser*) { return 0; },
            [](AvahiClient*, AvahiIfIndex interface, AvahiProtocol protocol, const char* name,
               const char*, const char*, AvahiProtocol, AvahiLookupFlags,
               AvahiServiceResolverCallback callback, void* data) {
                resolves.push_back({interface, protocol, name, callback, data});
                return reinterpret_cast<AvahiServiceResolver*>(&token);
            },
            [](AvahiServiceResolver*) { return 0; },
            [](AvahiStringList*) -> AvahiStringList* { return nullptr; },
            [](AvahiStringList*) -> std::uint8_t* { return nullptr; },
            [](AvahiStringList*) -> std::size_t { return 0; },
            [](char* text, std::size_t size, const AvahiAddress* address) -> char* {
                std::snprintf(text, size, "%s",
                              address->proto == AVAHI_PROTO_INET ? "192.0.2.7" : "2001:db8::7");
                return text;
            },
        };
        return &calls;
    }

    // As the daemon tells of an instance of a service on an interface, by a protocol.
    static void Browse(AvahiBrowserEvent event, AvahiIfIndex interface, AvahiProtocol protocol,
                       const char* name) {
        browsed(nullptr, interface, protocol, event, name, "_iostream._tcp", "local",
                AvahiLookupResultFlags(0), browsing);
    }
    // Answers the oldest resolve outstanding, at an address of its protocol.
    static void Resolved() {
        const Resolve resolve = resolves.front();
        resolves.erase(resolves.begin());
        AvahiAddress address{};
        address.proto = resolve.protocol;
        resolve.callback(nullptr, resolve.interface, resolve.protocol, AVAHI_RESOLVER_FOUND,
                         resolve.name.c_str(), "_iostream._tcp", "local", "rack1.local", &address,
                         3001, nullptr, AvahiLookupResultFlags(0), resolve.data);
    }
};
