#include "window/Tavrel.h"

#include "linecontrol/Messages.h"
#include "linecontrol/PortAccess.h"
#include "routes/keeper/PresetSaving.h"
#include "routes/keeper/SocketKeeper.h"
#include "window/ErrorReport.h"
#include "window/FirstFrame.h"
#include "window/PortRows.h"

#include <QSignalBlocker>
#include <QSocketNotifier>

#include <memory>
#include <stdexcept>
#include <utility>

using namespace RS232_Tavrel;

TCOMTavrelForm::TCOMTavrelForm(PortWatch& ports, TtyCalls& tty, KeeperLink* keeper, QWidget* parent)
    : TForm(parent), Watch(ports), Keeper(keeper), Shown(ports.List()),
      Chosen(tty, keeper, [this](LineDevice::Line line) { return Buttons->ShownOn(line); }),
      Jobs([this](const LineDevice& device) { Chosen.Answered(device); }),
      Leases(
          Jobs, [this] { return Device; },
          [this](LineDevice::Line line, bool on) { Buttons->Show(line, on); }) {
    setupUi(this);
    Buttons.emplace(this, DirectGroup, std::array{TxDbtn, RTSbtn, DTRbtn},
                    std::array{&TxDState, &RTSState, &DTRState});
    PressAndHold = new PressAndHoldButtons(
        {TxDbtn, RTSbtn, DTRbtn}, [this](LineDevice::Line line) { Leases.Take(line); },
        [this](LineDevice::Line line) { Leases.LetGo(line); }, this);
    Presets = new PresetMenu(
        ChooseCOM,
        [this]() -> const PortItem* {
            const int row = ChooseCOM->currentIndex();
            return Device && row >= 0 && row < static_cast<int>(Shown.Items().size())
                       ? &Shown.Items()[static_cast<std::size_t>(row)]
                       : nullptr;
        },
        [this](LineDevice::Line line) { return Buttons->ShownOn(line); },
        [this](const PresetMenu::Lines& lines) { SavePreset(lines); }, this);
    Lamps = new InputLamps({CTSlamp, DSRlamp, DCDlamp, RIlamp}, this);
    Sequences = new SequencePanel(
        *ChooseSequence, *RunSequence, *SequenceTiming, Jobs,
        {[this] { return Device; }, [this](LineDevice::Line line) { return Leases.Holds(line); },
         [this](LineDevice::Line line, bool on) { Buttons->Show(line, on); },
         [this] { EnableButtons(); }},
        this);
    Reads = new LampReads(
        *Lamps, *WatchInputs, Jobs, tty, [this] { return Device; },
        [this] { Buttons->ShowAllOff(); }, this);
    FillPortList();
    Loaded();
    // The broker's word on the registers, and news of adapters, come while the window runs: its
    // start never waits for them.
    TakeReach(false);
    if (const int answer = Ports().ReachableNotice(); !RegistersReachable && answer >= 0) {
        ReachNotice = new QSocketNotifier(answer, QSocketNotifier::Read, this);
        connect(ReachNotice, &QSocketNotifier::activated, this, [this] { TakeReach(false); });
    }
    if (const int news = Watch.Descriptor(); news >= 0) {
        auto* notice = new QSocketNotifier(news, QSocketNotifier::Read, this);
        connect(notice, &QSocketNotifier::activated, this, [this] {
            if (Watch.Changed()) {
                PortsChanged();
            }
        });
    }
    // The ports servers announce are looked for once the window has shown itself.
    installEventFilter(new FirstFrame(this, [this] {
        if (const int found = Watch.Browse(); found >= 0) {
            auto* notice = new QSocketNotifier(found, QSocketNotifier::Read, this);
            connect(notice, &QSocketNotifier::activated, this, [this] {
                if (Watch.Found()) {
                    PortsChanged();
                }
            });
        }
    }));
}

// Held lines fall as the window closes, before its buttons can tell of a release; the wait on a
// device's descriptor ends before the device closes.
TCOMTavrelForm::~TCOMTavrelForm() {
    Leases.LetGoOfAll();
    delete PressAndHold;
    PressAndHold = nullptr;
    Reads->Stop();
}

void TCOMTavrelForm::FillPortList() {
    const QSignalBlocker quiet(ChooseCOM);
    PortRows::Fill(*ChooseCOM, Shown.Items());
    ShowRoutes();
}

void TCOMTavrelForm::ShowRoutes() {
    if (RegistersReachable) {
        PortRows::ShowRoutes(*ChooseCOM, Shown.Items(), *RegistersReachable,
                             [this](const PortItem& port) { return Chosen.Kept(port); });
    }
}

void TCOMTavrelForm::TakeReach(bool wait) {
    if (RegistersReachable) {
        return;
    }
    RegistersReachable = Ports().Reachable(wait);
    if (RegistersReachable) {
        if (ReachNotice) {
            // Later answers on the same socket are the clicks' own.
            ReachNotice->setEnabled(false);
            ReachNotice->deleteLater();
            ReachNotice = nullptr;
        }
        ShowRoutes();
    }
}

// What is open of an adapter that has gone is closed at once, so that the kernel gives it back
// its old name when it returns; the chosen one stays in the list (ShownPorts), and its next
// click, once it is back, opens it afresh.
void TCOMTavrelForm::PortsChanged() {
    const int chosenRow = ChooseCOM->currentIndex();
    std::vector<PortItem> now = Watch.List();
    Chosen.ReleaseGone(
        now,
        [this](LineDevice& lines) {
            if (&lines == Device) {
                Reads->PutOut();
            }
        },
        [this](const LineDevice& lines) { return !Jobs.Idle(&lines); });
    const ShownPorts::Change change = Shown.Follow(std::move(now), chosenRow);
    if (change.taken) {
        Device = DeviceOf(*change.taken);
    }
    FillPortList();
    const QSignalBlocker quiet(ChooseCOM);
    ChooseCOM->setCurrentIndex(change.chosen);
}

void TCOMTavrelForm::SavePreset(const PresetMenu::Lines& lines) {
    const int row = ChooseCOM->currentIndex();
    if (!Device || row < 0 || row >= static_cast<int>(Shown.Items().size()) ||
        !Shown.Items()[static_cast<std::size_t>(row)].usb) {
        return;
    }
    const AdapterIdentity adapter = *Shown.Items()[static_cast<std::size_t>(row)].usb;
    auto notes = std::make_shared<std::vector<std::string>>();
    Jobs.RunAside(
        Device,
        [adapter, lines, notes, keeper = Keeper] {
            *notes = SavePresetFor(adapter, lines, keeper, KeeperPath());
        },
        [this, notes](std::exception_ptr error) {
            if (error) {
                ReportError(error);
                return;
            }
            PortsChanged();
            for (const std::string& note : *notes) {
                ReportError(std::runtime_error(note));
            }
        });
}

void TCOMTavrelForm::FormCreate(QObject*) {
    ComBase = 0;
    Device = nullptr;
}

// Every item is tested, each against the list's text afresh; a text that matches none keeps
// the port that was chosen before. Where an adapter that was pulled out shares its name with
// another, the one chosen is the one at the list's index.
void TCOMTavrelForm::ChooseCOMChange(QObject*) {
    Leases.LetGoOfAll();
    for (std::size_t row = 0; row < Shown.Items().size(); ++row) {
        const PortItem& port = Shown.Items()[row];
        if (Selectable(port) && ChooseCOM->currentText() == QString::fromStdString(port.text)) {
            ComBase = port.base;
            Device = DeviceOf(port);
            if (static_cast<int>(row) == ChooseCOM->currentIndex()) {
                break;
            }
        }
    }
    if (Device) {
        EnableButtons();
    }
    PressAndHold->Choose(Device ? Device->Port() : std::string());
    Sequences->Choose(Device ? Device->Port() : std::string());
    // A network port's lines are not known until its server says: shown off meanwhile, so that no
    // caption of the port chosen before stands for them.
    if (Device && Device->Remote()) {
        Buttons->ShowAllOff();
    }
    // A UART's inputs are read only once the user ticks Watch again; a device's whenever it is
    // open, which choosing it does not do: a kept one's come with its lines.
    Reads->PutOut();
    {
        const QSignalBlocker quiet(WatchInputs);
        WatchInputs->setChecked(Device && !Device->WatchedOnRequest());
    }
    WatchInputs->setEnabled(Device && Device->WatchedOnRequest());
    ShowKeptLines();
    Reads->Start(!Lamps->Shown());
}

// A port that the keeper holds is read without an open, which moves nothing, and a network port
// whose connection it holds is asked: its captions show its lines as far as they are known.
// TxD's is known only where this program set it while it was kept. Any other port's captions
// stay as they were, as reading it would mean an access, or a connection. The keeper is asked off
// this thread.
void TCOMTavrelForm::ShowKeptLines() {
    if (!Device || Jobs.Busy(Device)) {
        return;
    }
    const bool wait = Device->MayWait();
    if (!wait && !Jobs.Idle(Device)) {
        return;
    }
    LineDevice* const device = Device;
    auto lines = std::make_shared<std::optional<LineStates>>();
    Jobs.Run(
        device, wait, [device, lines] { *lines = device->Peek(); },
        [this, device, lines, wait](std::exception_ptr) {
            // A failure is left for the next click to say.
            if (wait) {
                EnableButtons();
            }
            if (Device == device) {
                if (*lines) {
                    ShowLines(**lines);
                }
                // Answered later, once the choice has looked for the inputs.
                if (wait) {
                    Reads->Start(!Lamps->Shown());
                }
            }
        });
    EnableButtons();
}

void TCOMTavrelForm::ShowLines(const LineStates& lines) {
    Buttons->ShowKnown(lines);
    Lamps->Show(lines.Inputs());
    NoteKept();
}

// The route's tooltip says so once the keeper is known to hold the chosen port.
void TCOMTavrelForm::NoteKept() {
    if (Device && Jobs.Idle(Device) && Device->Kept() && Chosen.NoteKept(*Device)) {
        ShowRoutes();
    }
}

LineDevice* TCOMTavrelForm::DeviceOf(const PortItem& port) {
    TakeReach(true);
    return Chosen.Of(port, RouteOf(port, RegistersReachable.value_or(false)), Shown.Gone());
}

void TCOMTavrelForm::TxDbtnClick(QObject*) {
    Flip(TxDbtn);
}
void TCOMTavrelForm::RTSbtnClick(QObject*) {
    Flip(RTSbtn);
}
void TCOMTavrelForm::DTRbtnClick(QObject*) {
    Flip(DTRbtn);
}

// When the line refuses, the error is said before the colour changes, and the state stays
// flipped: the next click flips it back. Where the keeper or a server is asked, it is answered
// off this thread, the button busy meanwhile.
void TCOMTavrelForm::Flip(QWidget* button) {
    // A held button's line follows its press and release, not its clicks.
    if (PressAndHold->PressAndHold(Buttons->LineOf(button))) {
        return;
    }
    // An adapter that is out may be back before the news of it has come: look again first.
    if (Shown.Gone()) {
        PortsChanged();
    }
    LineDevice* const device = Device;
    const LineDevice::Line line = Buttons->LineOf(button);
    LineState& state = Buttons->State(line);
    state = state == LineState::On ? LineState::Off : LineState::On;
    const bool on = state == LineState::On;
    const bool wait = device->MayWait(line);
    if (wait) {
        Buttons->MarkBusy(line);
    }
    Jobs.Run(
        device, wait, [device, line, on] { device->Switch(line, on); },
        [this, device, line, on, wait](std::exception_ptr error) {
            const bool chosen = Device == device;
            // The port chosen now may be another, or this one's stand-in once it was pulled out.
            EnableButtons();
            if (error) {
                // The caption stays, the state flipped, and a device that has gone was let go
                // of, its wait with it.
                if (chosen) {
                    if (wait) {
                        Buttons->Unmark(line, !on);
                    }
                    if (Reads->FollowsNotices() && !device->IsOpen()) {
                        Reads->PutOut();
                    }
                }
                ReportError(error);
                return;
            }
            if (chosen) {
                Buttons->Show(line, on);
                NoteKept();
                // The first click opened the device, or connected: its inputs can now be
                // followed.
                if (!Reads->Active()) {
                    Reads->Start();
                }
            }
        });
    EnableButtons();
}

// Held lines fall as the window loses activation, as the window does not see their release then.
void TCOMTavrelForm::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ActivationChange && !isActiveWindow()) {
        Leases.LetGoOfAll();
    }
    TForm::changeEvent(event);
}

void TCOMTavrelForm::EnableButtons() {
    Buttons->Enable(Device != nullptr, Device && Jobs.Busy(Device));
    // The register route takes one port at a time: none other is chosen while a sequence runs.
    ChooseCOM->setEnabled(!Sequences->Running(Device));
}

void TCOMTavrelForm::RunSequenceClick(QObject*) {
    Sequences->Run();
}

void TCOMTavrelForm::WatchInputsClick(QObject*) {
    Reads->WatchClicked(ChooseCOM->currentText().toStdString());
}
