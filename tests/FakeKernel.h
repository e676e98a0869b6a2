#pragma once

#include "broker/PortStartup.h"

#include <QStringList>

// Stands in for the kernel: says yes or no as told and notes what start-up asked, in order.
class FakeKernel final : public PortPrivileges {
  public:
    bool grantPorts = false;
    int devPortFd = -1;
    std::string lockdown;
    QStringList calls;

    bool GrantPorts(std::uint16_t first, std::uint16_t count) override {
        calls << QStringLiteral("ioperm %1 %2").arg(first, 0, 16).arg(count);
        return grantPorts;
    }
    int OpenDevPort() override {
        calls << "open /dev/port";
        return devPortFd;
    }
    std::string LockdownText() override {
        calls << "read lockdown";
        return lockdown;
    }
    void DropPrivileges() override { calls << "drop privileges"; }
};
