/*
 * Joins the scripted behaviour and call log of a simulated tty to descriptors the kernel really
 * knows. Settings, line and break calls go to the simulation under descriptor 7, whatever number
 * the caller passes; duplicating, closing and hang-up checks act on the caller's own descriptor.
 */
#pragma once

#include "SimulatedTty.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// A simulated device behind real descriptors, as descriptors must be to be handed over: each
// open is one end of a socket pair, whose other end, closed, hangs the device up.
class DeviceOnSocket final : public TtyCalls {
  public:
    SimulatedTty device;
    int opened = -1;
    int farEnd = -1;

    ~DeviceOnSocket() override { HangUp(); }
    // The device pulled out: its open hangs up.
    void HangUp() {
        // The reset to -1 lets the destructor follow an earlier hang-up without closing the same
        // number twice.
        if (farEnd >= 0) {
            close(farEnd);
            farEnd = -1;
        }
    }
    int Open(const std::string& path, int flags) override {
        // Asked first, so that a failure set in the simulation makes no sockets.
        if (device.Open(path, flags) < 0) {
            return -1;
        }
        // A new open hangs up the one before it: one far end is held at a time.
        if (farEnd >= 0) {
            close(farEnd);
        }
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
            return -1;
        }
        opened = pair[0];
        farEnd = pair[1];
        return opened;
    }
    int Stat(const std::string& path, struct stat& status) override {
        return device.Stat(path, status);
    }
    int GetAttributes(int, termios& attributes) override {
        return device.GetAttributes(7, attributes);
    }
    int SetAttributes(int, const termios& attributes) override {
        return device.SetAttributes(7, attributes);
    }
    int ModemControl(int, unsigned long request, int bits) override {
        return device.ModemControl(7, request, bits);
    }
    int ModemStatus(int, int& bits) override { return device.ModemStatus(7, bits); }
    int WaitModemChange(int, int bits) override { return device.WaitModemChange(7, bits); }
    int ChangeCounts(int, serial_icounter_struct& counts) override {
        return device.ChangeCounts(7, counts);
    }
    int BreakControl(int, unsigned long request) override {
        return device.BreakControl(7, request);
    }
    int Duplicate(int fd) override { return fcntl(fd, F_DUPFD_CLOEXEC, 0); }
    // The near end is the caller's to close, as the destructor closes just the far one.
    int Close(int fd) override {
        device.Close(7);
        return close(fd);
    }
    bool Console(const std::string&) override { return false; }
    bool HungUp(int fd) override {
        // With no events asked for, poll still reports hang-up, error and a closed number; the
        // zero timeout keeps it from waiting.
        pollfd state{fd, 0, 0};
        return poll(&state, 1, 0) > 0 && (state.revents & (POLLHUP | POLLERR | POLLNVAL));
    }
};
