/*
 * Plays a serial device and a port list in memory, so that code driving them can be checked
 * without hardware. Calls that reach Fails are logged first and then either fail with a chosen
 * errno, leaving the state alone, or act on the lines and settings. Waits for modem inputs work
 * apart from that log: SetInputs counts the changes and writes an eventfd, on which
 * WaitModemChange sleeps in another thread, so atomics and a mutex guard what the two sides share.
 * ListedPorts tells of its changes through two pipes in a similar way.
 */
#include "SimulatedTty.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// Open gives this same number each time, so a test can expect exact log entries such as "close 7".
constexpr int SimulatedFd = 7;
// Duplicates are numbered above it.
constexpr int FirstDuplicate = 100;

// Names come in the order of the table, whatever the caller wrote. Named flags are cleared as they
// are found, and what remains is added in octal, so an unexpected flag still shows in the log.
QString Flags(int flags) {
    QStringList names;
    for (const auto& [flag, name] :
         {std::pair{O_RDWR, "O_RDWR"}, std::pair{O_NOCTTY, "O_NOCTTY"},
          std::pair{O_NONBLOCK, "O_NONBLOCK"}, std::pair{O_CLOEXEC, "O_CLOEXEC"}}) {
        if (flags & flag) {
            names << name;
            flags &= ~flag;
        }
    }
    if (flags != 0) {
        names << QString::number(flags, 8);
    }
    return names.join('|');
}

// Bits without a name here are added together in hexadecimal: DTR with OUT1 gives "DTR|2000".
QString Bits(int bits) {
    QStringList names;
    if (bits & TIOCM_DTR) {
        names << "DTR";
    }
    if (bits & TIOCM_RTS) {
        names << "RTS";
    }
    if (bits & TIOCM_OUT2) {
        names << "OUT2";
    }
    if (bits & TIOCM_LOOP) {
        names << "LOOP";
    }
    if (bits & ~(TIOCM_DTR | TIOCM_RTS | TIOCM_OUT2 | TIOCM_LOOP)) {
        names << QString::number(bits & ~(TIOCM_DTR | TIOCM_RTS | TIOCM_OUT2 | TIOCM_LOOP), 16);
    }
    return names.join('|');
}

QString Speed(const termios& settings) {
    switch (cfgetospeed(&settings)) {
    case B0:
        return "B0";
    case B300:
        return "B300";
    case B9600:
        return "B9600";
    case B115200:
        return "B115200";
    default:
        break;
    }
    return "another speed";
}

// Nothing echoed, processed or answered with XOFF: what stty raw -echo gives.
bool Raw(const termios& settings) {
    // IXOFF has to be off too, though cfmakeraw does not clear it: settings that had it on are not
    // raw by this test after cfmakeraw alone.
    return !(settings.c_lflag & (ECHO | ICANON | ISIG | IEXTEN)) &&
           !(settings.c_iflag & (IXON | IXOFF | ICRNL)) && !(settings.c_oflag & OPOST);
}

} // namespace

SimulatedTty::SimulatedTty() {
    // The speed is not B0, so the first Open raises DTR and RTS, and with HUPCL set a Close drops
    // them unless it is cleared before.
    attributes.c_cflag = B9600 | CS8 | CREAD | CLOCAL | HUPCL;
    attributes.c_iflag = ICRNL | IXON;
    attributes.c_oflag = OPOST | ONLCR;
    attributes.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE | IEXTEN;
    status.st_mode = S_IFCHR | 0660;
    // Non-blocking, so that emptying it ends with EAGAIN instead of a wait.
    changed_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

SimulatedTty::~SimulatedTty() {
    close(changed_);
}

// A fresh device in place of this one; the descriptor of its news stays this object's.
SimulatedTty& SimulatedTty::operator=(SimulatedTty&& other) {
    failures = std::move(other.failures);
    log = std::move(other.log);
    dtr = other.dtr;
    rts = other.rts;
    brk = other.brk;
    attributes = other.attributes;
    status = other.status;
    droppedByHangUp = other.droppedByHangUp;
    keepsHangUp = other.keepsHangUp;
    dropsAtOpen = other.dropsAtOpen;
    console = std::move(other.console);
    hungUp = other.hungUp;
    notifies = other.notifies;
    // Atomics can be neither copied nor moved, so their values are loaded and stored.
    inputWaits = other.inputWaits.load();
    waitsOnClosed = other.waitsOnClosed.load();
    closed_ = std::move(other.closed_);
    inputs_ = other.inputs_.load();
    for (std::size_t line = 0; line < changes_.size(); ++line) {
        changes_[line] = other.changes_[line].load();
    }
    std::uint64_t stale;
    // The first read takes the whole count and the next fails, which ends the loop. News left from
    // the old device would otherwise end the first wait on the new one.
    while (read(changed_, &stale, sizeof stale) > 0) {
    }
    return *this;
}

void SimulatedTty::SetInputs(int bits) {
    // The exclusive or leaves the lines that differ: going from CTS to CTS and DSR leaves DSR, and
    // only its count goes up.
    const int changed = inputs_.exchange(bits) ^ bits;
    for (std::size_t line = 0; line < changes_.size(); ++line) {
        // The order of this array fixes what each place in changes_ counts; ChangeCounts reads
        // them in the same order.
        if (changed & std::array{TIOCM_CTS, TIOCM_DSR, TIOCM_CAR, TIOCM_RNG}[line]) {
            ++changes_[line];
        }
    }
    // Written after the counts, so a wait that it ends finds them up to date.
    const std::uint64_t one = 1;
    if (write(changed_, &one, sizeof one) != sizeof one) {
        qFatal("eventfd write failed");
    }
}

int SimulatedTty::ChangeCounts(int, serial_icounter_struct& counts) {
    counts.cts = changes_[0];
    counts.dsr = changes_[1];
    counts.dcd = changes_[2];
    counts.rng = changes_[3];
    return 0;
}

// A wait ends at a change, or with EINTR at a signal, as the kernel's does.
int SimulatedTty::WaitModemChange(int fd, int) {
    // Counted before the checks, so waits that are refused count as well.
    ++inputWaits;
    // The lock lasts for this if statement alone. Held through the poll below, it would block
    // Close and Duplicate until an input changed.
    if (const std::lock_guard lock(descriptors_); closed_.contains(fd)) {
        ++waitsOnClosed;
        errno = EBADF;
        return -1;
    }
    if (!notifies) {
        errno = ENOTTY;
        return -1;
    }
    pollfd change{changed_, POLLIN, 0};
    if (poll(&change, 1, -1) < 0) {
        return -1;
    }
    std::uint64_t count;
    // The read resets the count, so several changes before it end one wait. EAGAIN means that
    // another reader took the news after the poll, and still counts as a change.
    if (read(changed_, &count, sizeof count) < 0 && errno != EAGAIN) {
        return -1;
    }
    return 0;
}

void SimulatedTty::Drop(int bits) {
    dtr = dtr && !(bits & TIOCM_DTR);
    rts = rts && !(bits & TIOCM_RTS);
}

bool SimulatedTty::Fails(const QString& call, const QString& entry) {
    // Logged before the lookup, so a failing call appears too: with "open" set to 13, its entry
    // ends in ": fails, errno 13".
    log << entry;
    if (const auto failure = failures.find(call); failure != failures.end()) {
        errno = failure->second;
        log.last() += QStringLiteral(": fails, errno %1").arg(failure->second);
        return true;
    }
    return false;
}

int SimulatedTty::Open(const std::string& path, int flags) {
    if (Fails("open", "open " + QString::fromStdString(path) + " " + Flags(flags))) {
        return -1;
    }
    if (cfgetospeed(&attributes) != B0) {
        dtr = rts = true;
    } else if (dropsAtOpen) {
        Drop(TIOCM_DTR | TIOCM_RTS);
    }
    const std::lock_guard lock(descriptors_);
    // The number is in use again, so a wait on it is no longer one on a closed descriptor.
    closed_.erase(SimulatedFd);
    return SimulatedFd;
}

int SimulatedTty::Stat(const std::string& path, struct stat& result) {
    if (Fails("stat", "stat " + QString::fromStdString(path))) {
        return -1;
    }
    result = status;
    return 0;
}

int SimulatedTty::GetAttributes(int fd, termios& result) {
    if (Fails("tcgetattr", QStringLiteral("tcgetattr %1").arg(fd))) {
        return -1;
    }
    result = attributes;
    return 0;
}

// Logs what changed: the speed, the hang-up on close, raw mode, and whether anything more did.
int SimulatedTty::SetAttributes(int fd, const termios& changed) {
    QStringList what;
    if (cfgetospeed(&changed) != cfgetospeed(&attributes)) {
        what << Speed(changed);
    }
    if ((changed.c_cflag ^ attributes.c_cflag) & HUPCL) {
        what << (changed.c_cflag & HUPCL ? "+HUPCL" : "-HUPCL");
    }
    // Builds the settings that the changes already named would give; whatever still differs from
    // them is logged as "and more". From the starting settings, cfmakeraw with HUPCL cleared logs
    // "-HUPCL raw" and nothing else.
    termios base = attributes;
    if (Raw(changed) && !Raw(attributes)) {
        what << "raw";
        cfmakeraw(&base);
    }
    termios rest = changed;
    // Speed and HUPCL have entries of their own, so they are made equal before the comparison.
    rest.c_cflag = (rest.c_cflag & ~(HUPCL | CBAUD)) | (base.c_cflag & (HUPCL | CBAUD));
    rest.c_ispeed = base.c_ispeed;
    rest.c_ospeed = base.c_ospeed;
    if (std::memcmp(&rest, &base, sizeof rest) != 0) {
        what << "and more";
    }
    if (Fails("tcsetattr", QStringLiteral("tcsetattr %1 %2").arg(fd).arg(what.join(' ')))) {
        return -1;
    }
    // Taken before the settings are overwritten, as only the step into or out of B0 moves the
    // lines.
    const bool wasHungUp = cfgetospeed(&attributes) == B0;
    attributes = changed;
    if (cfgetospeed(&changed) == B0 && !wasHungUp) {
        Drop(droppedByHangUp);
        if (!keepsHangUp) {
            // With 300 baud stored, a later change to B9600 does not count as leaving B0, so the
            // dropped lines stay down.
            cfsetospeed(&attributes, B300);
            cfsetispeed(&attributes, B300);
        }
    } else if (cfgetospeed(&changed) != B0 && wasHungUp) {
        dtr = rts = true;
    }
    return 0;
}

int SimulatedTty::ModemControl(int fd, unsigned long request, int bits) {
    const QString name = request == TIOCMBIS   ? "TIOCMBIS"
                         : request == TIOCMBIC ? "TIOCMBIC"
                         : request == TIOCMSET ? "TIOCMSET"
                                               : "?";
    if (Fails(name, QStringLiteral("%1 %2 %3").arg(name).arg(fd).arg(Bits(bits)))) {
        return -1;
    }
    if (request == TIOCMSET) {
        // As the kernel passes it on: the outputs alone, each as given.
        dtr = (bits & TIOCM_DTR) != 0;
        rts = (bits & TIOCM_RTS) != 0;
        // Input bits in the value are discarded, so a status read with CTS on can be written back
        // without touching the inputs.
        outputs = bits & (TIOCM_OUT1 | TIOCM_OUT2 | TIOCM_LOOP);
        return 0;
    }
    // Lines not named in bits keep their state, unlike with TIOCMSET above.
    if (bits & TIOCM_DTR) {
        dtr = request == TIOCMBIS;
    }
    if (bits & TIOCM_RTS) {
        rts = request == TIOCMBIS;
    }
    return 0;
}

int SimulatedTty::ModemStatus(int fd, int& bits) {
    if (Fails("TIOCMGET", QStringLiteral("TIOCMGET %1").arg(fd))) {
        return -1;
    }
    bits = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0) | outputs | inputs_;
    return 0;
}

int SimulatedTty::BreakControl(int fd, unsigned long request) {
    const QString name = request == TIOCSBRK ? "TIOCSBRK" : request == TIOCCBRK ? "TIOCCBRK" : "?";
    if (Fails(name, QStringLiteral("%1 %2").arg(name).arg(fd))) {
        return -1;
    }
    brk = request == TIOCSBRK;
    return 0;
}

// The lines stay as they are unless the hang-up on close is on.
int SimulatedTty::Duplicate(int) {
    const std::lock_guard lock(descriptors_);
    // The count goes up first, so the first duplicate is 101, which Close tells from the port by
    // being above 100. Numbers are not given out again.
    return FirstDuplicate + ++duplicates_;
}

int SimulatedTty::Close(int fd) {
    {
        // Marked in a block of its own, so the lock is released before the lines are touched.
        const std::lock_guard lock(descriptors_);
        closed_.insert(fd);
    }
    if (fd > FirstDuplicate) {
        return 0;
    }
    log << QStringLiteral("close %1").arg(fd);
    if (attributes.c_cflag & HUPCL) {
        dtr = rts = false;
    }
    return 0;
}

QString SimulatedTty::Lines() const {
    return QStringLiteral("%1 %2 %3")
        .arg(dtr ? "DTR" : "-", rts ? "RTS" : "-", brk ? "break" : "-");
}

namespace {

// Relies on a non-blocking descriptor, since the loop ends when a read finds the pipe empty.
// Several changes written before it are told of once.
bool Drained(int descriptor) {
    char news;
    bool changed = false;
    while (read(descriptor, &news, 1) == 1) {
        changed = true;
    }
    return changed;
}

} // namespace

ListedPorts::ListedPorts(std::vector<PortItem> list) : items(std::move(list)) {
    if (pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0 || pipe2(found_, O_CLOEXEC | O_NONBLOCK) != 0) {
        qFatal("pipe failed");
    }
}

ListedPorts::~ListedPorts() {
    for (const int descriptor : {pipe_[0], pipe_[1], found_[0], found_[1]}) {
        close(descriptor);
    }
}

bool ListedPorts::Changed() {
    return Drained(pipe_[0]);
}

void ListedPorts::Change(std::vector<PortItem> now) {
    // The list is replaced before the byte is written, so whoever wakes reads the new one.
    items = std::move(now);
    if (write(pipe_[1], "!", 1) != 1) {
        qFatal("write failed");
    }
}

int ListedPorts::Browse() {
    ++browsed;
    // The descriptor stays this object's, which closes it when destroyed; a caller only waits on
    // it.
    return found_[0];
}

bool ListedPorts::Found() {
    return Drained(found_[0]);
}

void ListedPorts::Announce(std::vector<PortItem> now) {
    items = std::move(now);
    // Goes to the second pipe, so Found reports it and Changed does not.
    if (write(found_[1], "!", 1) != 1) {
        qFatal("write failed");
    }
}
