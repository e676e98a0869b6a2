/*
 * Runs one port's requests on a worker thread, which takes jobs from a queue filled by other
 * threads and answers each on its client's descriptor. The mutex guards the queue and the flags
 * and reported inputs that the callers read; the connection object itself is used by the worker
 * alone once its thread runs. One eventfd wakes the worker, the other tells the owner that the
 * connection is gone or the thread has finished.
 */
#include "keeper/NetworkWorker.h"

#include "keeper/KeeperLog.h"
#include "linecontrol/Messages.h"
#include "linecontrol/PollUntil.h"
#include "routes/keeper/KeeperSocket.h"

#include <cstdint>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <syslog.h>
#include <unistd.h>

using namespace KeeperProtocol;

namespace {

void Signal(int fd) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(fd, &one, sizeof one);
}

// One read takes the eventfd's whole count, so three signals sent before it are cleared together.
// With nothing pending the read fails at once, as the descriptor does not block.
void Drain(int fd) {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t read = ::read(fd, &count, sizeof count);
}

} // namespace

NetworkWorker::NetworkWorker(NetworkAddress address, NetworkLines::Connector connect)
    : lines_(std::make_unique<NetworkLines>(std::move(address), std::move(connect))),
      wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      notices_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), thread_(&NetworkWorker::Run, this) {}

NetworkWorker::~NetworkWorker() {
    Retire(true);
    thread_.join();
}

void NetworkWorker::Post(const Request& request, int version, Descriptor client) {
    const std::lock_guard lock(mutex_);
    queue_.push_back({request, version, std::move(client)});
    Signal(wake_.Get());
}

std::optional<InputLines> NetworkWorker::Reported() const {
    const std::lock_guard lock(mutex_);
    return connected_ ? reported_ : std::nullopt;
}

bool NetworkWorker::Retire(bool always) {
    const std::lock_guard lock(mutex_);
    // Checked under the same lock that sets the stop, so no request can be queued between the two.
    if (!always && (busy_ || !queue_.empty() || connected_)) {
        return false;
    }
    stopping_ = true;
    Signal(wake_.Get());
    return true;
}

void NetworkWorker::TakeNotices() {
    Drain(notices_.Get());
}

bool NetworkWorker::Finished() {
    const std::lock_guard lock(mutex_);
    return finished_;
}

void NetworkWorker::Notify() {
    Signal(notices_.Get());
}

Answer NetworkWorker::Serve(const Request& request) {
    try {
        if (const auto* set = std::get_if<Switch>(&request)) {
            if (set->with) {
                lines_->SwitchTogether({set->line, set->on}, *set->with);
            } else {
                lines_->Switch(set->line, set->on);
            }
            return Done{};
        }
        Lines known;
        if (std::holds_alternative<Follow>(request)) {
            known.lines.SetInputs(lines_->Follow());
        } else {
            known.lines = lines_->Read();
        }
        return known;
    } catch (const std::runtime_error& error) {
        KeeperLog(LOG_WARNING, lines_->Port() + ": " + error.what());
        return Said{error.what()};
    }
}

void NetworkWorker::Run() {
    for (;;) {
        std::optional<Job> job;
        {
            const std::lock_guard lock(mutex_);
            if (stopping_) {
                break;
            }
            if (!queue_.empty()) {
                job = std::move(queue_.front());
                queue_.pop_front();
                // Set in the same locked step that empties the queue, or Retire(false) could take
                // a worker with a request in hand for an idle one.
                busy_ = true;
            }
        }
        if (job) {
            // Served without the lock, so that Post and Reported never wait on the server.
            const Answer answer = Serve(job->request);
            SendMessage(job->client.Get(), Encode(answer, job->version));
            job.reset();
        } else {
            // A Post made since the queue was looked at has left the eventfd readable, so this
            // wait returns at once. A negative descriptor, as when not connected, is ignored by
            // poll.
            pollfd waiting[] = {{wake_.Get(), POLLIN, 0}, {lines_->Descriptor(), POLLIN, 0}};
            PollUntil(waiting, std::nullopt);
            if (waiting[0].revents != 0) {
                Drain(wake_.Get());
            }
            if (waiting[1].revents != 0 && !lines_->ReadReports()) {
                KeeperLog(LOG_NOTICE, lines_->Port() + ": the server ended the connection");
            }
        }
        const bool connected = lines_->Descriptor() >= 0;
        {
            const std::lock_guard lock(mutex_);
            busy_ = false;
            reported_ = lines_->Reported();
            connected_ = connected;
            if (!connected && queue_.empty()) {
                Notify();
            }
        }
    }
    lines_.reset();
    std::deque<Job> left;
    {
        const std::lock_guard lock(mutex_);
        left.swap(queue_);
    }
    for (const Job& job : left) {
        SendMessage(job.client.Get(),
                    Encode(Said{NetworkLetGoMessage(PortOf(job.request))}, job.version));
    }
    const std::lock_guard lock(mutex_);
    // Set before the notice, so that whoever it wakes finds the thread finished.
    finished_ = true;
    Notify();
}
