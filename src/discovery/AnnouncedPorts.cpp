/*
 * Gathers what a network browser reports into a set of ports that other threads can read. The
 * browser's callbacks change the state under one mutex, and the readers take the same mutex. Two
 * separate signals go out: a condition variable wakes WaitUntilSettled when the search is done or
 * has failed, and an eventfd turns readable when the ports themselves change.
 */
#include "discovery/AnnouncedPorts.h"

#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

AnnouncedPorts::AnnouncedPorts(std::function<bool(const std::string& name)> wanted,
                               const Avahi* standIn)
    : news_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    // Made in the body, once the members its callbacks use are built, since they may be called as
    // soon as it exists.
    browser_ = std::make_unique<NetworkBrowser>(
        NetworkBrowser::Listener{[this](const Announcement& announcement) {
                                     const std::lock_guard lock(mutex_);
                                     // Noted even where the announcement changes nothing, as the
                                     // quiet time counts from the last thing heard, not the last
                                     // change.
                                     heard_ = std::chrono::steady_clock::now();
                                     if (found_.Announced(announcement)) {
                                         Changed();
                                     }
                                 },
                                 [this](const std::string& name) {
                                     const std::lock_guard lock(mutex_);
                                     if (found_.Gone(name)) {
                                         Changed();
                                     }
                                 },
                                 [this] {
                                     const std::lock_guard lock(mutex_);
                                     done_ = true;
                                     settled_.notify_all();
                                 },
                                 [this](const std::string& why) {
                                     const std::lock_guard lock(mutex_);
                                     // A failure ends the wait too, as nothing more will come.
                                     done_ = true;
                                     why_ = why;
                                     settled_.notify_all();
                                 },
                                 [this] {
                                     const std::lock_guard lock(mutex_);
                                     cut_ = true;
                                 },
                                 [this] {
                                     const std::lock_guard lock(mutex_);
                                     heard_ = std::chrono::steady_clock::now();
                                 }},
        standIn, std::move(wanted));
}

AnnouncedPorts::~AnnouncedPorts() {
    browser_.reset();
}

void AnnouncedPorts::WaitUntilSettled(std::chrono::steady_clock::duration quiet,
                                      std::chrono::steady_clock::time_point until) {
    std::unique_lock lock(mutex_);
    const auto began = std::chrono::steady_clock::now();
    while (!done_) {
        const auto now = std::chrono::steady_clock::now();
        // Quiet counts from the later of the last news and the start of this wait. With a quiet of
        // 1 s and a wait begun at 10.0 s, news from 8.0 s gives 11.0 s and news at 10.6 s gives
        // 11.6 s, neither ever past until. While nothing has been heard, only until counts.
        const auto due = heard_ ? std::min(until, std::max(*heard_, began) + quiet) : until;
        if (now >= due) {
            return;
        }
        // Lets go of the mutex while it sleeps, so the callbacks can run. News does not wake it:
        // at the old due time the loop works out a new one from the latest heard_.
        settled_.wait_until(lock, due);
    }
}

std::vector<NetworkPort> AnnouncedPorts::Ports() const {
    const std::lock_guard lock(mutex_);
    return found_.Ports();
}

bool AnnouncedPorts::Cut() const {
    const std::lock_guard lock(mutex_);
    return cut_;
}

std::string AnnouncedPorts::Why() const {
    const std::lock_guard lock(mutex_);
    return why_;
}

bool AnnouncedPorts::ConsumeChange() {
    // One read takes the whole count and sets it to zero, so several changes are told as one. With
    // none pending, the non-blocking read fails at once and the answer is false.
    std::uint64_t count = 0;
    return news_ && read(news_.Get(), &count, sizeof count) == sizeof count;
}

void AnnouncedPorts::Changed() {
    const std::uint64_t one = 1;
    if (news_) {
        // The result may be ignored: the write fails for a full counter, and the descriptor is
        // then readable already.
        [[maybe_unused]] const ssize_t written = write(news_.Get(), &one, sizeof one);
    }
}
