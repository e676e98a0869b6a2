#include "SimulatedTty.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

constexpr int SimulatedFd = 7;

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

QString Bits(int bits) {
    QStringList names;
    if (bits & TIOCM_DTR) {
        names << "DTR";
    }
    if (bits & TIOCM_RTS) {
        names << "RTS";
    }
    if (bits & ~(TIOCM_DTR | TIOCM_RTS)) {
        names << QString::number(bits & ~(TIOCM_DTR | TIOCM_RTS), 16);
    }
    return names.join('|');
}

} // namespace

SimulatedTty::SimulatedTty() {
    attributes.c_cflag = B9600 | CS8 | CREAD | CLOCAL | HUPCL;
    attributes.c_iflag = ICRNL | IXON;
    attributes.c_lflag = ICANON | ECHO;
    status.st_mode = S_IFCHR | 0660;
}

bool SimulatedTty::Fails(const QString& call, const QString& entry) {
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
    dtr = rts = true;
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

// Logs what changed: only the hang-up on close may.
int SimulatedTty::SetAttributes(int fd, const termios& changed) {
    QString what;
    if ((changed.c_cflag ^ attributes.c_cflag) == HUPCL) {
        what = changed.c_cflag & HUPCL ? "+HUPCL" : "-HUPCL";
    }
    termios rest = changed;
    rest.c_cflag = (rest.c_cflag & ~HUPCL) | (attributes.c_cflag & HUPCL);
    if (std::memcmp(&rest, &attributes, sizeof rest) != 0) {
        what += " and more";
    }
    if (Fails("tcsetattr", QStringLiteral("tcsetattr %1 %2").arg(fd).arg(what.trimmed()))) {
        return -1;
    }
    attributes = changed;
    return 0;
}

int SimulatedTty::ModemControl(int fd, unsigned long request, int bits) {
    const QString name = request == TIOCMBIS ? "TIOCMBIS" : request == TIOCMBIC ? "TIOCMBIC" : "?";
    if (Fails(name, QStringLiteral("%1 %2 %3").arg(name).arg(fd).arg(Bits(bits)))) {
        return -1;
    }
    if (bits & TIOCM_DTR) {
        dtr = request == TIOCMBIS;
    }
    if (bits & TIOCM_RTS) {
        rts = request == TIOCMBIS;
    }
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
int SimulatedTty::Close(int fd) {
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

ListedPorts::ListedPorts(std::vector<PortItem> list) : items(std::move(list)) {
    if (pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
        qFatal("pipe failed");
    }
}

ListedPorts::~ListedPorts() {
    close(pipe_[0]);
    close(pipe_[1]);
}

bool ListedPorts::Changed() {
    char news;
    bool changed = false;
    while (read(pipe_[0], &news, 1) == 1) {
        changed = true;
    }
    return changed;
}

void ListedPorts::Change(std::vector<PortItem> now) {
    items = std::move(now);
    if (write(pipe_[1], "!", 1) != 1) {
        qFatal("write failed");
    }
}
