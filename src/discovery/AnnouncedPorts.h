#pragma once

#include "discovery/FoundPorts.h"
#include "discovery/NetworkBrowser.h"
#include "linecontrol/Descriptor.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The ports that servers announce on the local network, followed from the moment this is made:
// read from any thread while the browser's own tells what comes and goes.
class AnnouncedPorts {
  public:
    // Where wanted is given, only the services whose names it takes are looked at; through
    // avahi, the system's or, where given, a stand-in's.
    explicit AnnouncedPorts(std::function<bool(const std::string& name)> wanted = {},
                            const Avahi* standIn = nullptr);
    ~AnnouncedPorts();
    AnnouncedPorts(const AnnouncedPorts&) = delete;
    AnnouncedPorts& operator=(const AnnouncedPorts&) = delete;

    // Waits until every port announced when the search began has been told, or nothing can be
    // found, or nothing has been heard for quiet once the search has begun, or until.
    void WaitUntilSettled(std::chrono::steady_clock::duration quiet,
                          std::chrono::steady_clock::time_point until);
    std::vector<NetworkPort> Ports() const;
    // Why nothing more can be found, to end a sentence; empty while something may be.
    std::string Why() const;
    // Whether more services were announced than are kept.
    bool Cut() const;

    // Turns readable when the ports have changed, until ConsumeChange.
    int Descriptor() const { return news_.Get(); }
    // Whether they changed since the last ConsumeChange.
    bool ConsumeChange();

  private:
    void Changed();

    mutable std::mutex mutex_;
    std::condition_variable settled_;
    FoundPorts found_;
    bool done_ = false;
    bool cut_ = false;
    std::optional<std::chrono::steady_clock::time_point> heard_;
    std::string why_;
    ::Descriptor news_;
    // Last, so that its thread has stopped before what it tells goes.
    std::unique_ptr<NetworkBrowser> browser_;
};
