#pragma once

#include "linecontrol/Descriptor.h"
#include "routes/keeper/KeeperProtocol.h"

#include <chrono>
#include <optional>
#include <string>

// The way to the port keeper, behind an interface so that tests can stand one of their own in.
class KeeperLink {
  public:
    virtual ~KeeperLink() = default;

    // The answer to a request, with the descriptor of a kept port, or nothing where no keeper
    // can be had: then the caller opens the port itself, as the keeper would. A keeper that
    // cannot be understood, or does not answer in time, raises an error that says what to do.
    struct Reply {
        KeeperProtocol::Answer answer;
        Descriptor fd;
        // A kept device's switch counts' page, from a keeper that has one.
        Descriptor counts;

        // The answer as what it is, or null where it is another.
        template <typename Kind> const Kind* As() const { return std::get_if<Kind>(&answer); }
    };
    // Keep, Switch, Read and Presets start the keeper where none runs; the others only ask one
    // that runs.
    virtual std::optional<Reply> Ask(const KeeperProtocol::Request& request) = 0;
    // A lease: the keeper's answer to a Hold, and the connection on which the line stays on for as
    // long as it is open; nothing where no keeper can be had.
    struct Leased {
        KeeperProtocol::Answer answer;
        Descriptor connection;
    };
    virtual std::optional<Leased> Lease(const KeeperProtocol::Hold& hold) {
        static_cast<void>(hold);
        return std::nullopt;
    }
    // A time by which every later answer must have come, as a wait's limit, or none.
    virtual void AnswerBy(std::optional<std::chrono::steady_clock::time_point>) {}
};
