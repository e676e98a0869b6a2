#include "window/Tavrel.h"

#include "linecontrol/Messages.h"
#include "linecontrol/PortAccess.h"
#include "linecontrol/SerialPorts.h"
#include "routes/keeper/PresetSaving.h"
#include "routes/keeper/SocketKeeper.h"
#include "settings/Settings.h"
#include "window/ErrorReport.h"

#include <QSignalBlocker>
#include <QSocketNotifier>
#include <QStandardItemModel>
#include <QStyle>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>

using namespace RS232_Tavrel;

namespace {

// Shown as written: a port's text may come from a server on the network, and a tooltip renders
// what looks like markup. Nor may it be wider than a screen: a value too long for a line is cut,
// and a long line is wrapped, as Qt wraps a rich text tooltip.
QString PlainTip(const std::string& text) {
    constexpr qsizetype LongestWord = 48;
    constexpr qsizetype LongestLine = 80;
    QString tip;
    for (const QString& word : QString::fromStdString(text).split(' ')) {
        QString kept = word;
        for (const QString& part : word.split('\n')) {
            if (part.size() > LongestWord) {
                qsizetype cut = LongestWord - 1;
                if (part[cut - 1].isHighSurrogate()) {
                    --cut;
                }
                kept.replace(part, part.left(cut) + QChar(0x2026));
            }
        }
        tip += (tip.isEmpty() ? "" : " ") + kept;
    }
    const bool longLine = std::ranges::any_of(
        tip.split('\n'), [](const QString& line) { return line.size() > LongestLine; });
    return Qt::mightBeRichText(tip) || longLine
               ? Qt::convertFromPlainText(tip, Qt::WhiteSpaceNormal)
               : tip;
}

// Calls then once the window it watches has painted its first frame, and goes.
class FirstFrame final : public QObject {
  public:
    FirstFrame(QObject* window, std::function<void()> then)
        : QObject(window), then_(std::move(then)) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            // After the paint, and so after the frame it makes.
            QTimer::singleShot(0, parent(), then_);
            deleteLater();
        }
        return false;
    }

  private:
    std::function<void()> then_;
};

} // namespace

TCOMTavrelForm::TCOMTavrelForm(PortWatch& ports, TtyCalls& tty, KeeperLink* keeper, QWidget* parent)
    : TForm(parent), Watch(ports), Keeper(keeper), Shown(ports.List()),
      Chosen(tty, keeper, [this](LineDevice::Line line) { return Buttons->ShownOn(line); }),
      Jobs([this](const LineDevice& device) { Chosen.Answered(device); }) {
    setupUi(this);
    Buttons.emplace(this, DirectGroup, std::array{TxDbtn, RTSbtn, DTRbtn},
                    std::array{&TxDState, &RTSState, &DTRState});
    Held = new HeldButtons(
        {TxDbtn, RTSbtn, DTRbtn}, [this](LineDevice::Line line) { HoldLine(line); },
        [this](LineDevice::Line line) { LetGo(line); }, this);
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
    for (QTimer*& limit : HoldLimits) {
        limit = new QTimer(this);
        limit->setSingleShot(true);
    }
    Lamps = new InputLamps({CTSlamp, DSRlamp, DCDlamp, RIlamp}, this);
    Inputs = new InputWatch(
        tty, [this] { ReadInputLamps(); }, this);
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
    LetGoOfAll();
    delete Held;
    Held = nullptr;
    StopWatching();
}

// The first time, before the form scales itself, so that every item gets the designed height;
// items added later take the first one's.
void TCOMTavrelForm::FillPortList() {
    const QSignalBlocker quiet(ChooseCOM);
    while (ChooseCOM->count() > static_cast<int>(ComPortBases.size())) {
        ChooseCOM->removeItem(ChooseCOM->count() - 1);
    }
    auto* items = qobject_cast<QStandardItemModel*>(ChooseCOM->model());
    for (std::size_t index = 0; index < Shown.Items().size(); ++index) {
        const PortItem& port = Shown.Items()[index];
        const auto row = static_cast<int>(index);
        if (row >= ChooseCOM->count()) {
            ChooseCOM->addItem(QString::fromStdString(port.text));
            ChooseCOM->setItemData(row, ChooseCOM->itemData(0, Qt::SizeHintRole), Qt::SizeHintRole);
        }
        Q_ASSERT(ChooseCOM->itemText(row) == QString::fromStdString(port.text));
        // Marked in the list itself, so that a port named as this machine's ("COM 1") but
        // served on the network can never be taken for the machine's.
        const bool network = !port.network.empty();
        ChooseCOM->setItemData(row,
                               network ? style()->standardIcon(QStyle::SP_DriveNetIcon) : QIcon(),
                               Qt::DecorationRole);
        ChooseCOM->setItemData(
            row,
            network ? QVariant(QString::fromStdString(port.text) + tr(", on the network"))
                    : QVariant(),
            Qt::AccessibleTextRole);
        if (!port.tooltip.empty()) {
            ChooseCOM->setItemData(row, PlainTip(port.tooltip), Qt::ToolTipRole);
        }
        items->item(row)->setEnabled(Selectable(port));
    }
    ShowRoutes();
}

void TCOMTavrelForm::ShowRoutes() {
    if (!RegistersReachable) {
        return;
    }
    for (std::size_t index = 0; index < Shown.Items().size(); ++index) {
        const PortItem& port = Shown.Items()[index];
        const bool kept = Chosen.Kept(port);
        ChooseCOM->setItemData(
            static_cast<int>(index),
            PlainTip(RouteTooltip(port, RouteOf(port, *RegistersReachable), kept)),
            Qt::ToolTipRole);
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
                StopWatching();
                Lamps->Show(std::nullopt);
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
    LetGoOfAll();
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
    Held->Choose(Device ? Device->Port() : std::string());
    // A network port's lines are not known until its server says: shown off meanwhile, so that no
    // caption of the port chosen before stands for them.
    if (Device && Device->Remote()) {
        Buttons->ShowAllOff();
    }
    // A UART's inputs are read only once the user ticks Watch again; a device's whenever it is
    // open, which choosing it does not do: a kept one's come with its lines.
    StopWatching();
    Lamps->Show(std::nullopt);
    {
        const QSignalBlocker quiet(WatchInputs);
        WatchInputs->setChecked(Device && !Device->WatchedOnRequest());
    }
    WatchInputs->setEnabled(Device && Device->WatchedOnRequest());
    ShowKeptLines();
    StartWatching(!Lamps->Shown());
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
    if (Device->MayWait()) {
        LineDevice* const device = Device;
        auto lines = std::make_shared<std::optional<LineStates>>();
        Jobs.Run(
            device, [device, lines] { *lines = device->Peek(); },
            [this, device, lines](std::exception_ptr) {
                // A failure is left for the next click to say.
                EnableButtons();
                if (Device == device) {
                    if (*lines) {
                        ShowLines(**lines);
                    }
                    StartWatching(!Lamps->Shown());
                }
            });
        EnableButtons();
        return;
    }
    if (!Jobs.Idle(Device)) {
        return;
    }
    std::optional<LineStates> lines;
    try {
        lines = Device->Peek();
    } catch (const std::exception&) {
        // The next click says what is wrong.
    }
    if (lines) {
        ShowLines(*lines);
    }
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

// When the line refuses, the error leaves before the colour changes, and the state stays
// flipped: the next click flips it back.
void TCOMTavrelForm::Flip(QWidget* button) {
    // A held button's line follows its press and release, not its clicks.
    if (Held->Held(Buttons->LineOf(button))) {
        return;
    }
    // An adapter that is out may be back before the news of it has come: look again first.
    if (Shown.Gone()) {
        PortsChanged();
    }
    const LineDevice::Line line = Buttons->LineOf(button);
    LineState& state = Buttons->State(line);
    state = state == LineState::On ? LineState::Off : LineState::On;
    if (Device && Device->MayWait(line)) {
        FlipOffThread(button);
        return;
    }
    try {
        Device->Switch(line, state == LineState::On);
    } catch (const std::exception&) {
        // A device that has gone was let go of: its wait goes with it.
        if (Device && Inputs->FollowsNotices() && !Device->IsOpen()) {
            StopWatching();
            Lamps->Show(std::nullopt);
        }
        throw;
    }
    Buttons->Show(line, state == LineState::On);
    NoteKept();
    // The first click opened the device, or connected: its inputs can now be followed.
    if (!Device->WatchedOnRequest() && !Inputs->Active()) {
        StartWatching();
    }
}

void TCOMTavrelForm::FlipOffThread(QWidget* button) {
    LineDevice* const device = Device;
    const LineDevice::Line line = Buttons->LineOf(button);
    const bool on = Buttons->State(line) == LineState::On;
    Buttons->MarkBusy(line);
    Jobs.Run(
        device, [device, line, on] { device->Switch(line, on); },
        [this, device, line, on](std::exception_ptr error) {
            const bool chosen = Device == device;
            // The port chosen now may be another, or this one's stand-in once it was pulled out.
            EnableButtons();
            if (error) {
                // As a click answered here: the caption stays, the state flipped, and a device
                // that has gone was let go of, its wait with it.
                if (chosen) {
                    Buttons->Unmark(line, !on);
                    if (Inputs->FollowsNotices() && !device->IsOpen()) {
                        StopWatching();
                        Lamps->Show(std::nullopt);
                    }
                }
                ReportError(error);
                return;
            }
            if (chosen) {
                Buttons->Show(line, on);
                NoteKept();
                if (!Inputs->Active()) {
                    StartWatching();
                }
            }
        });
    EnableButtons();
}

// Held lines fall as the window loses activation, as the window does not see their release then.
void TCOMTavrelForm::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ActivationChange && !isActiveWindow()) {
        LetGoOfAll();
    }
    TForm::changeEvent(event);
}

void TCOMTavrelForm::HoldLine(LineDevice::Line line) {
    const std::size_t at = static_cast<std::size_t>(line);
    if (!Device || Leases.at(at)) {
        return;
    }
    // The most a line is held: the settings', as for the command's, read before it moves.
    std::optional<HoldLimit> limit;
    try {
        limit = HoldLimitSetting();
    } catch (const std::exception& error) {
        ReportError(error);
        return;
    }
    HoldWanted.at(at) = true;
    LineDevice* const device = Device;
    const auto taken = [this, device, line, at, limit](std::shared_ptr<LineLease> lease) {
        // Should the keeper that holds it end meanwhile, it is switched off here, and said.
        if (const int keeper = lease->Descriptor(); keeper >= 0) {
            LeaseWatches.at(at) = new QSocketNotifier(keeper, QSocketNotifier::Read, this);
            connect(LeaseWatches.at(at), &QSocketNotifier::activated, this, [this, line, at] {
                delete std::exchange(LeaseWatches.at(at), nullptr);
                HoldWanted.at(at) = false;
                HoldLimits.at(at)->stop();
                if (const std::shared_ptr<LineLease> lost = std::move(Leases.at(at))) {
                    Buttons->Show(line, false);
                    ReportError(std::runtime_error(lost->Lost()));
                }
            });
        }
        Leases.at(at) = std::move(lease);
        Buttons->Show(line, true);
        if (limit) {
            HoldLimits.at(at)->disconnect();
            connect(HoldLimits.at(at), &QTimer::timeout, this, [this, device, line, limit] {
                LetGo(line, true);
                ReportError(
                    std::runtime_error(HoldLimitMessage(device->Port(), line, limit->text)));
            });
            HoldLimits.at(at)->start(
                std::chrono::duration_cast<std::chrono::milliseconds>(limit->most));
        }
    };
    if (!device->MayWait(line)) {
        try {
            taken(device->HoldOn(line, limit));
        } catch (const std::exception& error) {
            HoldWanted.at(at) = false;
            ReportError(error);
        }
        return;
    }
    auto lease = std::make_shared<std::shared_ptr<LineLease>>();
    Jobs.RunAside(
        device, [device, line, lease, limit] { *lease = device->HoldOn(line, limit); },
        [this, device, at, lease, taken](std::exception_ptr error) {
            if (error) {
                HoldWanted.at(at) = false;
                ReportError(error);
                return;
            }
            if (HoldWanted.at(at) && Device == device) {
                taken(*lease);
                return;
            }
            // Let go of before it was on.
            Jobs.RunAside(
                device, [ended = *lease] { ended->End(); }, [](std::exception_ptr) {});
        });
}

void TCOMTavrelForm::LetGo(LineDevice::Line line, bool atLimit) {
    const std::size_t at = static_cast<std::size_t>(line);
    HoldWanted.at(at) = false;
    HoldLimits.at(at)->stop();
    delete std::exchange(LeaseWatches.at(at), nullptr);
    std::shared_ptr<LineLease> lease = std::move(Leases.at(at));
    if (!lease) {
        return;
    }
    Buttons->Show(line, false);
    const std::string port = Device ? Device->Port() : std::string();
    const auto said = [port, line, atLimit](bool off) {
        if (!off && !atLimit) {
            ReportError(std::runtime_error(HoldSwitchedMessage(port, line)));
        }
    };
    if (Device && Device->MayWait(line)) {
        auto off = std::make_shared<bool>(true);
        Jobs.RunAside(
            Device, [lease, off] { *off = lease->End(); },
            [said, off](std::exception_ptr error) {
                if (error) {
                    ReportError(error);
                } else {
                    said(*off);
                }
            });
        return;
    }
    try {
        said(lease->End());
    } catch (const std::exception& error) {
        ReportError(error);
    }
}

void TCOMTavrelForm::LetGoOfAll() {
    for (const LineDevice::Line line :
         {LineDevice::Line::TxD, LineDevice::Line::RTS, LineDevice::Line::DTR}) {
        LetGo(line);
    }
}

void TCOMTavrelForm::EnableButtons() {
    Buttons->Enable(Device != nullptr, Device && Jobs.Busy(Device));
}

void TCOMTavrelForm::WatchInputsClick(QObject*) {
    StopWatching();
    if (!WatchInputs->isChecked()) {
        Lamps->Show(std::nullopt);
        return;
    }
    // The first read is the click's own, so that a refusal reaches the error box.
    std::optional<InputLines> inputs;
    try {
        inputs = Device->FollowedInputs();
    } catch (const std::exception&) {
        WatchInputs->setChecked(false);
        throw;
    }
    if (!inputs) {
        WatchInputs->setChecked(false);
        throw std::runtime_error(InputsWithDriverMessage(ChooseCOM->currentText().toStdString()));
    }
    Lamps->Show(inputs);
    StartWatching();
}

// A device's inputs are read from its descriptor, with the driver's news where it gives it, and
// a network port's from its server's reports, as the keeper has taken them: nothing is opened
// for them. A UART's are read ten times a second while Watch is ticked.
void TCOMTavrelForm::StartWatching(bool readNow) {
    if (!Device) {
        return;
    }
    if (Device->WatchedOnRequest()) {
        if (WatchInputs->isChecked()) {
            Inputs->Follow(-1);
        }
        return;
    }
    if (!Jobs.Idle(Device) || !Device->IsOpen()) {
        return;
    }
    Inputs->Follow(Device->NoticeDescriptor());
    if (readNow) {
        ReadInputLamps();
    }
}

void TCOMTavrelForm::StopWatching() {
    Inputs->Stop();
}

// A device that has gone, or a UART that the kernel's driver has opened since, puts the lamps
// out; the next click, or Watch, says why. A network port's are its server's reports, never a
// question to the server: out while none has come. The keeper's word on them is asked off this
// thread, and skipped while an answer of the port's is awaited.
void TCOMTavrelForm::ReadInputLamps() {
    if (!Device || !Jobs.Idle(Device)) {
        return;
    }
    if (Device->Remote()) {
        LineDevice* const device = Device;
        auto inputs = std::make_shared<std::optional<InputLines>>();
        Jobs.RunUnlessBusy(
            device, [device, inputs] { *inputs = device->FollowedInputs(); },
            [this, device, inputs](std::exception_ptr error) {
                if (Device == device) {
                    ShowInputLamps(*inputs, error != nullptr);
                }
            });
        return;
    }
    std::optional<InputLines> inputs;
    bool lost = false;
    try {
        inputs = Device->FollowedInputs();
        lost = Device->WatchedOnRequest() && !inputs;
    } catch (const std::exception&) {
        lost = true;
    }
    ShowInputLamps(inputs, lost);
}

void TCOMTavrelForm::ShowInputLamps(const std::optional<InputLines>& inputs, bool lost) {
    // A network port whose connection was let go, as by release, may have had its lines dropped
    // by its server: its captions no longer stand for them.
    if (Device && Device->Remote() && !Device->Kept()) {
        lost = true;
        Buttons->ShowAllOff();
    }
    if (lost) {
        StopWatching();
        if (Device && Device->WatchedOnRequest()) {
            WatchInputs->setChecked(false);
        }
    }
    Lamps->Show(inputs);
}
