#pragma once

#include "routes/keeper/KeeperLink.h"

#include <atomic>
#include <functional>
#include <span>
#include <string>

// The user's own keeper, through its socket in the runtime directory; started from keeperPath
// where none runs by the requests that need one (KeeperLink::Ask) and by a lease. Why none can be
// had is said on notices once per process. A keeper that runs but does not answer, or answers what
// cannot be read, is an error, never "no keeper": so nothing falls back to an open of its own while
// a keeper holds the port.
class SocketKeeper final : public KeeperLink {
  public:
    SocketKeeper(std::string keeperPath, std::function<void(const std::string&)> notices);
    std::optional<Reply> Ask(const KeeperProtocol::Request& request) override;
    std::optional<Leased> Lease(const KeeperProtocol::Hold& hold) override;
    void AnswerBy(std::optional<std::chrono::steady_clock::time_point> deadline) override {
        answerBy_ = deadline;
    }

  private:
    Descriptor Connect(bool start);
    Descriptor ConnectAfterEnd(bool start);
    std::optional<std::string> Exchange(const Descriptor& fd, const std::string& text,
                                        std::span<Descriptor> received);
    void Notice(const std::string& sentence);

    std::string keeperPath_;
    std::function<void(const std::string&)> notices_;
    // Asked from the window's jobs' threads as from its own.
    std::atomic<bool> noticed_ = false;
    std::optional<std::chrono::steady_clock::time_point> answerBy_;
};

// Where the keeper is: beside this program, as the line broker is.
std::string KeeperPath();
