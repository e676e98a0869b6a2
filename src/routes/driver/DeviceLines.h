#pragma once

#include "linecontrol/Descriptor.h"
#include "linecontrol/LineDevice.h"
#include "routes/driver/SwitchCounts.h"
#include "routes/driver/TtyCalls.h"
#include "routes/keeper/KeeperLink.h"

#include <functional>
#include <optional>
#include <string>

// The driver route to one serial device, such as /dev/ttyUSB0. Nothing touches the device until
// the first line is switched or read. Then the port keeper hands over its descriptor of the
// port, which it opens and sets up (PortSetUp.h) the first time, and holds from then on, so that
// no later open, by this program or another run, moves a line. Where no keeper can be had, the
// device is opened and set up here, as the keeper would. Either way the descriptor stays until
// this object goes, so that later switches need no other.
class DeviceLines final : public LineDevice {
  public:
    // Where an open may have raised DTR and RTS, each is put back to what restore says of it.
    // adapter gives what an adapter calls itself, asked only for a message that names it, as
    // finding it out may cost more than the switch.
    using Restore = std::function<bool(Line)>;
    using Naming = std::function<std::string()>;

    DeviceLines(std::string device, Restore restore, TtyCalls& tty = KernelTty(),
                Naming adapter = {}, KeeperLink* keeper = nullptr);
    ~DeviceLines() override;
    DeviceLines(const DeviceLines&) = delete;
    DeviceLines& operator=(const DeviceLines&) = delete;

    // One call of the driver, after opening the device if it is not open. A failure raises an
    // error that says what happened and what to do; a device that has gone is closed, so that
    // the next switch opens it afresh once it is back.
    void Switch(Line line, bool on) override;
    // One TIOCMSET carrying both, built from the modem lines as the driver holds them, so that no
    // other bit moves (an 8250's OUT2 gates its interrupt): read at the first such switch, and
    // nothing sent where both already are as asked; a USB serial driver sends it as one request.
    void SwitchTogether(Change first, Change second) override;
    // Through the keeper, on a lease of its own; where there is none, nothing would switch it
    // off should this process die, and it is refused.
    std::unique_ptr<LineLease> HoldOn(Line line, const std::optional<HoldLimit>& limit) override;
    // The keeper's lease where it holds the port.
    std::unique_ptr<LineLease> PulseOn(Line line, std::chrono::microseconds length) override;
    InputLines Inputs() override { return *Read().Inputs(); }

    // DTR and RTS as the driver holds them, and the inputs as it reads them, after opening the
    // device if it is not open. No driver says whether TxD is in break: it is known only where
    // this program set it while the port was kept.
    LineStates Read() override;
    // The same, only where nothing needs opening: the device is open here, or kept.
    std::optional<LineStates> Peek() override;
    // The keeper's descriptor, where it holds the port, and the modem lines read.
    void Ready() override;

    // Opens the device if it is not open; its descriptor.
    int KeepOpen() override;
    bool Opened() const { return static_cast<bool>(fd_); }
    bool IsOpen() override { return Opened(); }
    // The keeper is asked at the first open, and told of each break of a kept port.
    bool MayWait(std::optional<Line> line) const override {
        return keeper_ && (!fd_ || (line == Line::TxD && kept_));
    }
    int NoticeDescriptor() override { return fd_.Get(); }
    bool HasNotices() const override { return true; }

    // Whether the open may have raised DTR and RTS, which were then put back: the first after
    // the machine started or the adapter was plugged in, or any on a port whose speed is not B0.
    bool OpenMayHaveRaised() const override { return raised_; }
    // Whether the keeper holds the port: no open of it moves anything any more.
    bool Kept() const override { return kept_; }

    // Closes the device, as once it has gone: the next switch opens it afresh.
    void Release() override;

    const std::string& Device() const { return device_; }
    const std::string& Port() const override { return device_; }

  private:
    // The keeper's lease of the line; for a pulse, nothing where it has none to give, as where
    // no keeper holds the port or the line is on already.
    std::unique_ptr<LineLease> Lease(Line line, const std::optional<HoldLimit>& limit, bool pulse);
    // line is the one being switched, if any, for messages.
    void Open(std::optional<Line> line, int switching);
    void TakeKeptIfAny();
    // TIOCMGET into modemBits_; false, errno set, where the driver cannot say.
    bool ReadModemBits();
    void TakeKept(KeeperLink::Reply& reply);
    [[noreturn]] void Fail(std::optional<Line> line, int error);

    std::string device_;
    Naming adapter_;
    Restore restore_;
    TtyCalls& tty_;
    KeeperLink* keeper_;
    // The modem lines as the last TIOCMGET or TIOCMSET here left them; OUT1, OUT2 and LOOP are
    // not switched by anyone else.
    std::optional<int> modemBits_;
    // Whether those were read, and nothing switched since.
    bool modemFresh_ = false;
    Descriptor fd_;
    // The kept port's count of each line's switches, which a lease's end reads.
    std::optional<SwitchCounts> counts_;
    bool raised_ = false;
    bool kept_ = false;
    std::optional<bool> txd_;
};

// The lines of an adapter that has been pulled out: every switch says it is gone, and touches
// no device, for another adapter may have taken its name.
class UnpluggedLines final : public LineDevice {
  public:
    explicit UnpluggedLines(std::string device) : device_(std::move(device)) {}
    void Switch(Line line, bool on) override;
    InputLines Inputs() override;
    LineStates Read() override;
    const std::string& Port() const override { return device_; }

  private:
    std::string device_;
};
