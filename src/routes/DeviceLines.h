#pragma once

#include "LineDevice.h"
#include "TtyCalls.h"

#include <functional>
#include <string>

// The driver route to one serial device, such as /dev/ttyUSB0. Nothing touches the device until
// the first line is switched; then it is opened and stays open until this object goes, so that
// later switches do not open it again. The kernel raises DTR and RTS on every open and would
// drop them on every close, so, right after opening, the hang-up on close is turned off and DTR
// and RTS are put back to what they should be. Nothing else is changed: no speed, no mode, no
// flow control.
class DeviceLines final : public LineDevice {
  public:
    // After opening, DTR and RTS are put back to what restore says of each. adapter is what an
    // adapter calls itself, for messages.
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

    // Closes the device, as once it has gone: the next switch opens it afresh.
    void Release();

    const std::string& Device() const { return device_; }

  private:
    void Open(Line line);
    [[noreturn]] void Fail(Line line, int error);

    std::string device_;
    std::string adapter_;
    Restore restore_;
    TtyCalls& tty_;
    int fd_ = -1;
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
