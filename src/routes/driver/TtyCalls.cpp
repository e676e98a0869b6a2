/*
 * Passes serial-device operations straight to the kernel through one shared, stateless object,
 * leaving results and errno as the calls set them. Two answers are worked out here instead:
 * whether a device has hung up, from a poll, and whether it is a console, from the kernel's list.
 */
#include "routes/driver/TtyCalls.h"

#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

class KernelCalls final : public TtyCalls {
  public:
    int Open(const std::string& path, int flags) override { return open(path.c_str(), flags); }
    int Stat(const std::string& path, struct stat& status) override {
        return stat(path.c_str(), &status);
    }
    int GetAttributes(int fd, termios& attributes) override { return tcgetattr(fd, &attributes); }
    int SetAttributes(int fd, const termios& attributes) override {
        // Takes effect at once, without draining output. tcsetattr succeeds if even one change was
        // made, so HangUpSpeed reads the settings back to see whether B0 was kept.
        return tcsetattr(fd, TCSANOW, &attributes);
    }
    int ModemControl(int fd, unsigned long request, int bits) override {
        return ioctl(fd, request, &bits);
    }
    int BreakControl(int fd, unsigned long request) override { return ioctl(fd, request); }
    int ModemStatus(int fd, int& bits) override { return ioctl(fd, TIOCMGET, &bits); }
    int ChangeCounts(int fd, serial_icounter_struct& counts) override {
        return ioctl(fd, TIOCGICOUNT, &counts);
    }
    // The mask goes by value, not by address.
    int WaitModemChange(int fd, int bits) override {
        return ioctl(fd, TIOCMIWAIT, static_cast<unsigned long>(bits));
    }
    int Duplicate(int fd) override { return fcntl(fd, F_DUPFD_CLOEXEC, 0); }
    int Close(int fd) override { return close(fd); }
    // Only a hang-up or an error is asked for, never the data.
    bool HungUp(int fd) override {
        pollfd state{fd, 0, 0};
        // The zero timeout makes this a look, not a wait. The kernel reports these three events
        // though none was requested; a failed poll counts as not hung up.
        return poll(&state, 1, 0) > 0 && (state.revents & (POLLHUP | POLLERR | POLLNVAL));
    }
    bool Console(const std::string& path) override {
        // If the list cannot be opened, no line is read and the answer is false.
        std::ifstream consoles("/proc/consoles");
        return ListsConsole(consoles, path);
    }
};

} // namespace

// Each line begins with a console's tty name, then spaces.
bool ListsConsole(std::istream& consoles, const std::string& device) {
    // "/dev/ttyS0" gives "ttyS0"; without a slash, npos + 1 wraps to 0 and the whole string is
    // kept.
    const std::string name = device.substr(device.rfind('/') + 1);
    for (std::string line; std::getline(consoles, line);) {
        // Comparing up to the space keeps "ttyS1" from matching "ttyS10".
        if (line.substr(0, line.find(' ')) == name) {
            return true;
        }
    }
    return false;
}

TtyCalls& KernelTty() {
    static KernelCalls kernel;
    return kernel;
}
