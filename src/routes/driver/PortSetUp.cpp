#include "routes/driver/PortSetUp.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/ioctl.h>

namespace {

constexpr int BothLines = TIOCM_DTR | TIOCM_RTS;

// The settings every serial driver gives a port of its own until a program changes them: the
// kernel's terminal settings at 9600 baud, 8 bits, no parity, no hardware flow control, the
// modem's lines ignored, and the hang-up on close on.
bool KernelDefaults(const termios& settings) {
    constexpr tcflag_t hardware =
        CBAUD | CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS | CREAD | CLOCAL | HUPCL;
    return (settings.c_cflag & hardware) == (B9600 | CS8 | CREAD | CLOCAL | HUPCL) &&
           settings.c_iflag == (ICRNL | IXON) && settings.c_oflag == (OPOST | ONLCR) &&
           settings.c_lflag == (ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE | IEXTEN);
}

// Stores B0 with no hang-up on close, in raw mode. A driver that cannot keep B0 stores another
// speed: the port then keeps its own, still raw and without the hang-up on close. False with
// errno on failure.
bool HangUpSpeed(TtyCalls& tty, int fd, termios& settings) {
    cfmakeraw(&settings);
    settings.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
    termios hangUp = settings;
    cfsetospeed(&hangUp, B0);
    termios stored{};
    if (tty.SetAttributes(fd, hangUp) != 0 || tty.GetAttributes(fd, stored) != 0) {
        return false;
    }
    return cfgetospeed(&stored) == B0 || tty.SetAttributes(fd, settings) == 0;
}

// Sets the opened port up; false with errno on failure.
bool SetUp(TtyCalls& tty, const std::string& device, int fd, int wanted, int switching,
           bool onlyNew, bool& raised) {
    termios settings{};
    if (tty.GetAttributes(fd, settings) != 0) {
        return false;
    }
    if (onlyNew && (!KernelDefaults(settings) || tty.Console(device))) {
        errno = EBUSY;
        return false;
    }
    // The kernel raised DTR and RTS at this open unless the speed was B0: then the lines are as
    // they were, and only what a change of settings moves is put back.
    raised = cfgetospeed(&settings) != B0;
    if (!raised) {
        wanted = 0;
    }
    bool changed = false;
    if (raised && KernelDefaults(settings) && !tty.Console(device)) {
        if (!HangUpSpeed(tty, fd, settings)) {
            return false;
        }
        changed = true;
    } else if (settings.c_cflag & HUPCL) {
        if (!raised && tty.ModemStatus(fd, wanted) != 0) {
            return false;
        }
        settings.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
        if (tty.SetAttributes(fd, settings) != 0) {
            return false;
        }
        changed = true;
    }
    if (!raised && !changed) {
        return true;
    }
    int now = 0;
    if (tty.ModemStatus(fd, now) != 0) {
        return false;
    }
    // The line about to be switched is left to its switch, so that it moves once at most.
    const int kept = BothLines & ~switching;
    const int drop = now & ~wanted & kept;
    const int raise = wanted & ~now & kept;
    return (drop == 0 || tty.ModemControl(fd, TIOCMBIC, drop) == 0) &&
           (raise == 0 || tty.ModemControl(fd, TIOCMBIS, raise) == 0);
}

} // namespace

OpenedPort OpenAndSetUp(TtyCalls& tty, const std::string& device, int restore, int switching,
                        bool onlyNew) {
    // Without O_NOCTTY the device could become this process's terminal; without O_NONBLOCK the
    // open would wait for carrier.
    OpenedPort port;
    Descriptor fd(tty.Open(device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC), &tty);
    if (!fd) {
        port.error = errno;
        return port;
    }
    if (!SetUp(tty, device, fd.Get(), restore, switching, onlyNew, port.raised)) {
        port.error = errno;
        fd.Close();
        return port;
    }
    port.fd = std::move(fd);
    return port;
}
