#include "routes/driver/SwitchCounts.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <utility>

namespace {

constexpr int Seals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;

// A lock of one byte a line, from the line's own: a record lock, which the kernel lets go of
// with the process that holds it, however it ends.
bool Lock(int page, short type, short from, short count, bool wait) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = from;
    range.l_len = count;
    int result = 0;
    do {
        result = fcntl(page, wait ? F_SETLKW : F_SETLK, &range);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

short Index(LineDevice::Line line) {
    return static_cast<short>(line);
}

} // namespace

std::optional<SwitchCounts> SwitchCounts::Make() {
    Descriptor page(memfd_create("rs232tavrel-switch-counts", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!page || ftruncate(page.Get(), sizeof(Counts)) != 0 ||
        fcntl(page.Get(), F_ADD_SEALS, Seals) != 0) {
        return std::nullopt;
    }
    void* const mapped =
        mmap(nullptr, sizeof(Counts), PROT_READ | PROT_WRITE, MAP_SHARED, page.Get(), 0);
    if (mapped == MAP_FAILED) {
        return std::nullopt;
    }
    return SwitchCounts(std::move(page), new (mapped) Counts{});
}

// Only a page that can be neither shrunk nor grown is mapped: one cut short under the mapping
// would end this process at its next count.
std::optional<SwitchCounts> SwitchCounts::Map(Descriptor page) {
    struct stat status {};
    if (!page || fcntl(page.Get(), F_GET_SEALS) != Seals || fstat(page.Get(), &status) != 0 ||
        status.st_size != static_cast<off_t>(sizeof(Counts))) {
        return std::nullopt;
    }
    void* const mapped =
        mmap(nullptr, sizeof(Counts), PROT_READ | PROT_WRITE, MAP_SHARED, page.Get(), 0);
    if (mapped == MAP_FAILED) {
        return std::nullopt;
    }
    return SwitchCounts(std::move(page), static_cast<Counts*>(mapped));
}

SwitchCounts::SwitchCounts(SwitchCounts&& other) noexcept
    : page_(std::move(other.page_)), counts_(std::exchange(other.counts_, nullptr)) {}

SwitchCounts& SwitchCounts::operator=(SwitchCounts&& other) noexcept {
    if (this != &other) {
        if (counts_) {
            munmap(counts_, sizeof(Counts));
        }
        page_ = std::move(other.page_);
        counts_ = std::exchange(other.counts_, nullptr);
    }
    return *this;
}

SwitchCounts::~SwitchCounts() {
    if (counts_) {
        munmap(counts_, sizeof(Counts));
    }
}

std::uint32_t SwitchCounts::Count(LineDevice::Line line) const {
    return counts_->line[Index(line)].load();
}

// A switch whose lock cannot be had is counted and made all the same, as it was asked.
SwitchCounts::Locked SwitchCounts::Switching(std::initializer_list<LineDevice::Line> lines) {
    const auto [low, high] = std::minmax(lines);
    const short from = Index(low);
    const short count = static_cast<short>(Index(high) - from + 1);
    const bool locked = Lock(page_.Get(), F_WRLCK, from, count, true);
    for (const LineDevice::Line line : lines) {
        counts_->line[Index(line)].fetch_add(1);
    }
    return Locked(locked ? page_.Get() : -1, from, count);
}

// Where no lock can be had at all, the lease ends without one.
std::optional<SwitchCounts::Locked> SwitchCounts::Ending(LineDevice::Line line) {
    if (Lock(page_.Get(), F_WRLCK, Index(line), 1, false)) {
        return Locked(page_.Get(), Index(line), 1);
    }
    if (errno == EAGAIN || errno == EACCES) {
        return std::nullopt;
    }
    return Locked(-1, Index(line), 1);
}

SwitchCounts::Locked::Locked(Locked&& other) noexcept
    : page_(std::exchange(other.page_, -1)), from_(other.from_), count_(other.count_) {}

SwitchCounts::Locked::~Locked() {
    if (page_ >= 0) {
        Lock(page_, F_UNLCK, from_, count_, false);
    }
}
