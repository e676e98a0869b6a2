#pragma once

#include "KeeperProtocol.h"

#include <functional>
#include <optional>
#include <string>

// The way to the port keeper, behind an interface so that tests can stand one of their own in.
class KeeperLink {
  public:
    virtual ~KeeperLink() = default;

    // The answer to a request, with the descriptor of a kept port (the caller's to close), or
    // nothing where no keeper can be had: then the caller opens the port itself, as the keeper
    // would.
    struct Reply {
        KeeperProtocol::Answer answer;
        int fd = -1;
    };
    // Keep, Switch and Read start the keeper where none runs; the others only ask one that
    // runs.
    virtual std::optional<Reply> Ask(const KeeperProtocol::Request& request) = 0;
};

// The user's own keeper, through its socket in the runtime directory; started from keeperPath
// on the first Keep. Why none can be had is said on notices once per process.
class SocketKeeper final : public KeeperLink {
  public:
    SocketKeeper(std::string keeperPath, std::function<void(const std::string&)> notices);
    std::optional<Reply> Ask(const KeeperProtocol::Request& request) override;

  private:
    int Connect(bool start);
    void Notice(const std::string& sentence);

    std::string keeperPath_;
    std::function<void(const std::string&)> notices_;
    bool noticed_ = false;
};

// Where the keeper is: beside this program, as the line broker is.
std::string KeeperPath();
