#pragma once

#include "routes/driver/TtyCalls.h"
#include "window/PortWatch.h"

#include <QStringList>

#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <sys/ioctl.h>

// A serial device as its driver answers the driver route, and a log of every call in order. It
// starts with the settings the kernel gives a new port. Opening raises DTR and RTS unless the
// speed is B0, as the kernel does; storing B0 drops the lines its driver drops, and leaving it
// raises both. A call named in failures fails with that errno, for as long as it stays there.
// The modem outputs besides DTR and RTS, as the kernel's <asm-generic/termios.h> numbers them;
// glibc's headers leave them out.
inline constexpr int TIOCM_OUT1 = 0x2000;
inline constexpr int TIOCM_OUT2 = 0x4000;
inline constexpr int TIOCM_LOOP = 0x8000;

class SimulatedTty final : public TtyCalls {
  public:
    // Every call in order; a check reads its end with value(), which is empty where a fault
    // left it short, rather than last(), which would crash.
    // Calls: "open", "stat", "tcgetattr", "tcsetattr", "TIOCMBIS", "TIOCMBIC", "TIOCMSET",
    // "TIOCMGET", "TIOCSBRK", "TIOCCBRK", "close".
    std::map<QString, int> failures;
    QStringList log;
    bool dtr = false, rts = false, brk = false;
    // OUT1, OUT2 and LOOP, as an 8250's driver holds them.
    int outputs = 0;
    termios attributes{};
    struct stat status {};
    // How the driver takes B0: the lines storing it drops, whether it keeps it (one that does
    // not stores 300 baud), and whether an open at B0 drops both lines.
    int droppedByHangUp = TIOCM_DTR | TIOCM_RTS;
    bool keepsHangUp = true;
    bool dropsAtOpen = false;
    // The kernel's console, by its device's path.
    std::string console;
    // Pulled out while open.
    bool hungUp = false;
    // Whether the driver gives news of its inputs changing; TIOCMIWAIT fails with ENOTTY where
    // it does not. That wait runs on a thread of its own, so it is counted, not logged.
    bool notifies = true;
    std::atomic<int> inputWaits{0};
    // Waits begun on a descriptor that had been closed: in the kernel, on whatever file took its
    // number since.
    std::atomic<int> waitsOnClosed{0};

    SimulatedTty();
    ~SimulatedTty() override;
    SimulatedTty& operator=(SimulatedTty&& other);

    // The far end sets the inputs (TIOCM_CTS, TIOCM_DSR, TIOCM_CAR and TIOCM_RNG): a change ends
    // the TIOCMIWAIT that waits for it.
    void SetInputs(int bits);
    int Inputs() const { return inputs_; }

    int Open(const std::string& path, int flags) override;
    int Stat(const std::string& path, struct stat& status) override;
    int GetAttributes(int fd, termios& attributes) override;
    int SetAttributes(int fd, const termios& attributes) override;
    int ModemControl(int fd, unsigned long request, int bits) override;
    int ModemStatus(int fd, int& bits) override;
    int WaitModemChange(int fd, int bits) override;
    // Counted as SetInputs changes lines; not logged, as it moves nothing.
    int ChangeCounts(int fd, serial_icounter_struct& counts) override;
    int BreakControl(int fd, unsigned long request) override;
    // A duplicate is a number of its own, closed without a log: closing it moves nothing.
    int Duplicate(int fd) override;
    int Close(int fd) override;
    bool Console(const std::string& path) override { return path == console; }
    bool HungUp(int) override { return hungUp; }

    // The lines as the connector shows them: "DTR RTS break", each or "-".
    QString Lines() const;

  private:
    void Drop(int bits);
    bool Fails(const QString& call, const QString& entry);

    std::atomic<int> inputs_{0};
    std::mutex descriptors_;
    std::set<int> closed_;
    int duplicates_ = 0;
    std::array<std::atomic<int>, 4> changes_{};
    int changed_;
};

// A fixed port list that tells of changes when told to, through a pipe.
class ListedPorts final : public PortWatch {
  public:
    explicit ListedPorts(std::vector<PortItem> items);
    ~ListedPorts() override;
    std::vector<PortItem> List() override { return items; }
    int Descriptor() override { return pipe_[0]; }
    bool Changed() override;
    // Sets the list that the next List gives, and tells of it.
    void Change(std::vector<PortItem> now);
    // Looking for ports on the network: counted, and told of through a pipe of its own.
    int Browse() override;
    bool Found() override;
    // Sets the list, and tells of it as of ports announced.
    void Announce(std::vector<PortItem> now);

    std::vector<PortItem> items;
    int browsed = 0;

  private:
    int pipe_[2];
    int found_[2];
};
