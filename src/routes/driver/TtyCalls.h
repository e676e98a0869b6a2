#pragma once

#include "linecontrol/Descriptor.h"

#include <iosfwd>
#include <linux/serial.h>
#include <string>
#include <sys/stat.h>
#include <termios.h>

// The system calls that the driver route makes on a serial device, behind an interface so that
// tests can stand a simulated device in for a real one. Each returns -1 and sets errno when it
// fails, as the calls themselves do.
class TtyCalls : public DescriptorCloser {
  public:
    virtual int Open(const std::string& path, int flags) = 0;
    virtual int Stat(const std::string& path, struct stat& status) = 0;
    virtual int GetAttributes(int fd, termios& attributes) = 0;
    virtual int SetAttributes(int fd, const termios& attributes) = 0;
    // TIOCMBIS or TIOCMBIC with TIOCM_DTR and TIOCM_RTS bits, or TIOCMSET with every modem
    // output's.
    virtual int ModemControl(int fd, unsigned long request, int bits) = 0;
    // TIOCMGET: the lines as the driver holds them.
    virtual int ModemStatus(int fd, int& bits) = 0;
    // TIOCMIWAIT: returns once one of the lines in bits has changed; a signal ends it with
    // EINTR, and a driver without such news fails at once with ENOTTY or EINVAL.
    virtual int WaitModemChange(int fd, int bits) = 0;
    // TIOCGICOUNT: how many times each line has changed, as the driver counts them; fails where
    // it keeps no count.
    virtual int ChangeCounts(int fd, serial_icounter_struct& counts) = 0;
    // TIOCSBRK or TIOCCBRK.
    virtual int BreakControl(int fd, unsigned long request) = 0;
    // A second descriptor of the same open port (F_DUPFD_CLOEXEC), for a wait that must not
    // outlive its own: closing it moves no line.
    virtual int Duplicate(int fd) = 0;
    int Close(int fd) override = 0;
    // Whether the device has hung up, as an adapter pulled out does.
    virtual bool HungUp(int fd) = 0;
    // Whether the kernel writes its console to this device: its speed is the console's.
    virtual bool Console(const std::string& path) = 0;
};

// The kernel's own calls.
TtyCalls& KernelTty();

// Whether the kernel's list of its consoles, as /proc/consoles gives it, names the device's tty,
// by its whole name.
bool ListsConsole(std::istream& consoles, const std::string& device);
