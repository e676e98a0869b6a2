#pragma once

#include "discovery/FoundPorts.h"

#include <functional>
#include <memory>
#include <string>

struct Avahi;

// Follows the serial servers that announce their ports on the local network, through the
// system's service discovery, on a thread of its own: each port is told once resolved, and again
// as it goes. It connects to no server and switches nothing.
class NetworkBrowser {
  public:
    // Called on the browser's thread, or on the caller's while it is made; none may call the
    // browser back.
    struct Listener {
        std::function<void(const Announcement&)> found;
        std::function<void(const std::string& name)> gone;
        // Every port announced when the browse began has been told.
        std::function<void()> settled;
        // Nothing more can be found: why, to end a sentence.
        std::function<void(const std::string& why)> failed;
        // More services are announced than are kept: those past the bound are left out.
        std::function<void()> cut = [] {};
        // The search has begun, or a service was announced, to be resolved in its turn.
        std::function<void()> heard = [] {};
    };

    // No more are kept, the first announced kept; and no more are resolved at once, so that a
    // flood of announcements never holds up the rest.
    static constexpr std::size_t MostServices = 1000;
    static constexpr int MostResolving = 16;

    // Through avahi, the system's or, where given, a stand-in's. Where wanted is given, only the
    // services whose names it takes are resolved, as for a run that names one.
    explicit NetworkBrowser(Listener listener, const Avahi* standIn = nullptr,
                            std::function<bool(const std::string& name)> wanted = {});
    ~NetworkBrowser();
    NetworkBrowser(const NetworkBrowser&) = delete;
    NetworkBrowser& operator=(const NetworkBrowser&) = delete;

    struct State;

  private:
    std::unique_ptr<State> state_;
};
