#pragma once

#include "LineDevice.h"
#include "TtyCalls.h"

#include <functional>
#include <optional>
#include <string>

// The driver route to one serial device, such as /dev/ttyUSB0. Nothing touches the device until
// the first line is switched; then it is opened and stays open until this object goes, so that
// later switches do not open it again.
//
// The kernel raises DTR and RTS at every open unless the port's speed is the hang-up speed, B0,
// and drops them at the last close while the hang-up on close is on. So, at its first open, a
// port that still has the settings the kernel gives a new port gets B0 with no hang-up on close,
// and keeps them, so that no later open, by this program or any other, raises a line. Nothing
// else is changed, and a port that another program has set up, or the kernel's console, keeps
// its speed: there the hang-up on close alone is turned off.
class DeviceLines final : public LineDevice {
  public:
    // Where an open may have raised DTR and RTS, each is put back to what restore says of it.
    // adapter is what an adapter calls itself, for messages.
    using Restore = std::function<bool(Line)>;

    DeviceLines(std::string device, Restore restore, TtyCalls& tty = KernelTty(),
                std::string adapter = {});
    ~DeviceLines() override;
    DeviceLines(const DeviceLines&) = delete;
    DeviceLines& operator=(const DeviceLines&) = delete;

    // One call of the driver, after opening the device if it is not open. A failure raises an
    // error that says what happened and what to do; a device that has gone is closed, so that
    // the next switch opens it afresh once it is back.
    void Switch(Line line, bool on) override;

    // DTR and RTS as the driver holds them, after opening the device if it is not open. The
    // driver cannot say whether TxD is in break.
    struct Lines {
        bool rts;
        bool dtr;
    };
    Lines Read();

    // Opens the device if it is not open; its descriptor.
    int Hold();

    // Whether the open may have raised DTR and RTS, which were then put back: the first after
    // the machine started or the adapter was plugged in, or any on a port whose speed is not B0.
    bool OpenMayHaveRaised() const { return raised_; }

    // Closes the device, as once it has gone: the next switch opens it afresh.
    void Release();

    const std::string& Device() const { return device_; }

  private:
    // line is the one being switched, if any, for messages.
    void Open(std::optional<Line> line);
    bool HangUpSpeed(int fd, termios& settings);
    [[noreturn]] void Fail(std::optional<Line> line, int error);

    std::string device_;
    std::string adapter_;
    Restore restore_;
    TtyCalls& tty_;
    int fd_ = -1;
    bool raised_ = false;
};

// The lines of an adapter that has been pulled out: every switch says it is gone, and touches
// no device, for another adapter may have taken its name.
class UnpluggedLines final : public LineDevice {
  public:
    explicit UnpluggedLines(std::string device) : device_(std::move(device)) {}
    void Switch(Line line, bool on) override;

  private:
    std::string device_;
};
