#pragma once

#include "PortWatch.h"
#include "TtyCalls.h"

#include <QStringList>

#include <map>

// A serial device as its driver answers the driver route, and a log of every call in order.
// Opening raises DTR and RTS, as the kernel does; the hang-up on close starts on, as the kernel
// sets it. A call named in failures fails with that errno, for as long as it stays there.
class SimulatedTty final : public TtyCalls {
  public:
    // Calls: "open", "stat", "tcgetattr", "tcsetattr", "TIOCMBIS", "TIOCMBIC", "TIOCSBRK",
    // "TIOCCBRK", "close".
    std::map<QString, int> failures;
    QStringList log;
    bool dtr = false, rts = false, brk = false;
    termios attributes{};
    struct stat status {};

    SimulatedTty();

    int Open(const std::string& path, int flags) override;
    int Stat(const std::string& path, struct stat& status) override;
    int GetAttributes(int fd, termios& attributes) override;
    int SetAttributes(int fd, const termios& attributes) override;
    int ModemControl(int fd, unsigned long request, int bits) override;
    int BreakControl(int fd, unsigned long request) override;
    int Close(int fd) override;

    // The lines as the connector shows them: "DTR RTS break", each or "-".
    QString Lines() const;

  private:
    bool Fails(const QString& call, const QString& entry);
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

    std::vector<PortItem> items;

  private:
    int pipe_[2];
};
