#include "window/LampReads.h"

#include "linecontrol/Messages.h"

#include <QCheckBox>

#include <memory>
#include <stdexcept>

LampReads::LampReads(InputLamps& lamps, QCheckBox& watch, LineJobs& jobs, TtyCalls& tty,
                     std::function<LineDevice*()> chosen, std::function<void()> connectionLost,
                     QObject* parent)
    : QObject(parent), lamps_(lamps), watchBox_(watch), jobs_(jobs), chosen_(std::move(chosen)),
      connectionLost_(std::move(connectionLost)), watch_(new InputWatch(
                                                      tty, [this] { Read(); }, this)) {}

void LampReads::WatchClicked(const std::string& port) {
    Stop();
    if (!watchBox_.isChecked()) {
        lamps_.Show(std::nullopt);
        return;
    }
    std::optional<InputLines> inputs;
    try {
        inputs = chosen_()->FollowedInputs();
    } catch (const std::exception&) {
        watchBox_.setChecked(false);
        throw;
    }
    if (!inputs) {
        watchBox_.setChecked(false);
        throw std::runtime_error(InputsWithDriverMessage(port));
    }
    lamps_.Show(inputs);
    Start();
}

void LampReads::Start(bool readNow) {
    LineDevice* const device = chosen_();
    if (!device) {
        return;
    }
    if (device->WatchedOnRequest()) {
        if (watchBox_.isChecked()) {
            watch_->Follow(-1);
        }
        return;
    }
    if (!jobs_.Idle(device) || !device->IsOpen()) {
        return;
    }
    watch_->Follow(device->NoticeDescriptor());
    if (readNow) {
        Read();
    }
}

void LampReads::Stop() {
    watch_->Stop();
}

void LampReads::PutOut() {
    Stop();
    lamps_.Show(std::nullopt);
}

// A device that has gone, or a UART that the kernel's driver has opened since, puts the lamps
// out; the next click, or Watch, says why. A network port's are its server's reports, never a
// question to the server: out while none has come. The keeper's word on them is asked off this
// thread, and skipped while an answer of the port's is awaited.
void LampReads::Read() {
    LineDevice* const device = chosen_();
    if (!device || !jobs_.Idle(device)) {
        return;
    }
    auto inputs = std::make_shared<std::optional<InputLines>>();
    jobs_.RunUnlessBusy(
        device, device->Remote(), [device, inputs] { *inputs = device->FollowedInputs(); },
        [this, device, inputs](std::exception_ptr error) {
            if (chosen_() == device) {
                Show(*inputs, error != nullptr || (device->WatchedOnRequest() && !*inputs));
            }
        });
}

void LampReads::Show(const std::optional<InputLines>& inputs, bool lost) {
    LineDevice* const device = chosen_();
    // A network port whose connection was let go, as by release, may have had its lines dropped
    // by its server: its captions no longer stand for them.
    if (device && device->Remote() && !device->Kept()) {
        lost = true;
        connectionLost_();
    }
    if (lost) {
        Stop();
        if (device && device->WatchedOnRequest()) {
            watchBox_.setChecked(false);
        }
    }
    lamps_.Show(inputs);
}
