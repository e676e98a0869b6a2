/*
 * Switches and reads the lines of one UART through its registers, at the address in base_. The
 * line-control unit works on the shared ComBase, so a method sets it just before calling that
 * unit's switches, leases or input reads; otherwise the call could land on the port of whichever
 * object set it last. A hold or pulse takes its lease first and returns a RegisterLease that ends
 * it. A refused lease becomes an exception, except that a pulse on a line already on goes to the
 * base class.
 */
#include "routes/registers/RegisterLines.h"

#include "linecontrol/Messages.h"
#include "linecontrol/RS232_Tavrel.h"
#include "linecontrol/SerialPorts.h"

#include <stdexcept>
#include <utility>

using namespace RS232_Tavrel;

RegisterLines::RegisterLines(std::uint16_t base, std::string name)
    : base_(base), name_(std::move(name)) {}

void RegisterLines::Switch(Line line, bool on) {
    ComBase = base_;
    const LineState state = on ? LineState::On : LineState::Off;
    switch (line) {
    case Line::TxD:
        SetTxD(state);
        break;
    case Line::RTS:
        SetRTS(state);
        break;
    case Line::DTR:
        SetDTR(state);
        break;
    }
}

// The caller must give one RTS and one DTR change, in either order: DTR on with RTS off goes out
// as SetRTSAndDTR(Off, On).
void RegisterLines::SwitchTogether(Change first, Change second) {
    ComBase = base_;
    const Change rts = first.line == Line::RTS ? first : second;
    const Change dtr = first.line == Line::RTS ? second : first;
    SetRTSAndDTR(rts.on ? LineState::On : LineState::Off, dtr.on ? LineState::On : LineState::Off);
}

namespace {

LineBit BitOf(LineDevice::Line line) {
    return line == LineDevice::Line::TxD   ? BreakControl
           : line == LineDevice::Line::RTS ? RequestToSend
                                           : TerminalReady;
}

class RegisterLease final : public LineLease {
  public:
    RegisterLease(std::uint16_t base, LineBit bit) : base_(base), bit_(bit) {}
    ~RegisterLease() override {
        // An exception that left a destructor would end the whole program.
        try {
            End();
        } catch (const std::exception&) {
            // The broker, as this process ends, switches it off all the same.
        }
    }
    // Off only where it is still this lease's: not once its limit has passed, nor once another
    // switch has switched it off.
    bool End() override {
        // Marked as ended before the request goes out, so a second call, such as the destructor's
        // after an explicit End, returns false and asks for nothing, even where the first one
        // threw.
        if (std::exchange(ended_, true)) {
            return false;
        }
        ComBase = base_;
        return EndHeldLine(bit_.offset, bit_.mask);
    }

  private:
    std::uint16_t base_;
    LineBit bit_;
    bool ended_ = false;
};

} // namespace

std::unique_ptr<LineLease> RegisterLines::HoldOn(Line line, const std::optional<HoldLimit>& limit) {
    ComBase = base_;
    const LineBit bit = BitOf(line);
    // Rounded up, so that the lease is not shorter than the limit asked for; without a limit, none
    // is passed on.
    const auto most = limit
                          ? std::optional(std::chrono::ceil<std::chrono::milliseconds>(limit->most))
                          : std::nullopt;
    switch (HoldLineOn(bit.offset, bit.mask, most)) {
    case PortAccess::Lease::Taken:
        break;
    case PortAccess::Lease::AlreadyOn:
        throw std::runtime_error(AlreadyOnMessage(name_, line));
    case PortAccess::Lease::HeldElsewhere:
        throw std::runtime_error(HeldAlreadyMessage(name_, line));
    }
    return std::make_unique<RegisterLease>(base_, bit);
}

std::unique_ptr<LineLease> RegisterLines::PulseOn(Line line, std::chrono::microseconds length) {
    ComBase = base_;
    const LineBit bit = BitOf(line);
    switch (HoldLineOn(bit.offset, bit.mask,
                       std::chrono::ceil<std::chrono::milliseconds>(PulseLimit(length).most))) {
    case PortAccess::Lease::Taken:
        return std::make_unique<RegisterLease>(base_, bit);
    case PortAccess::Lease::AlreadyOn:
        // On already, as the pulse would have it: it ends with the pulse all the same.
        return LineDevice::PulseOn(line, length);
    case PortAccess::Lease::HeldElsewhere:
        break;
    }
    // Only HeldElsewhere gets here, as the other two cases return.
    throw std::runtime_error(HeldAlreadyMessage(name_, line));
}

InputLines RegisterLines::Inputs() {
    const std::optional<InputLines> inputs = FollowedInputs();
    if (!inputs) {
        throw std::runtime_error(InputsWithDriverMessage(name_));
    }
    return *inputs;
}

std::optional<InputLines> RegisterLines::FollowedInputs() {
    ComBase = base_;
    return ReadInputs();
}

LineStates RegisterLines::Read() {
    LineStates states;
    states.txd =
        (ReadPort(static_cast<std::uint16_t>(base_ + LineControlOffset)) & BreakControl.mask) != 0;
    // One read serves both RTS and DTR, so the two states belong to the same moment.
    const std::uint8_t mcr = ReadPort(static_cast<std::uint16_t>(base_ + ModemControlOffset));
    states.rts = (mcr & RequestToSend.mask) != 0;
    states.dtr = (mcr & TerminalReady.mask) != 0;
    // FollowedInputs rather than Inputs, which would throw and lose the output states just read.
    states.SetInputs(FollowedInputs());
    return states;
}

std::vector<std::string> RegisterLines::ReadNotes(const LineStates& lines) const {
    if (!lines.Inputs()) {
        return {InputsWithDriverMessage(name_)};
    }
    return {};
}
