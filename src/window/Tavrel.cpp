#include "window/Tavrel.h"

#include "linecontrol/LineWords.h"
#include "linecontrol/Messages.h"
#include "linecontrol/PortAccess.h"
#include "linecontrol/SerialPorts.h"
#include "window/Colors.h"
#include "window/ErrorReport.h"

#include <QSignalBlocker>
#include <QSocketNotifier>
#include <QStandardItemModel>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>

using namespace RS232_Tavrel;

namespace {

// Shown as written: a port's text may come from a server on the network, and a tooltip renders
// what looks like markup.
QString PlainTip(const std::string& text) {
    const QString tip = QString::fromStdString(text);
    return Qt::mightBeRichText(tip) ? Qt::convertFromPlainText(tip) : tip;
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
    : TForm(parent), Watch(ports), PortItems(ports.List()),
      Chosen(tty, keeper, [this](LineDevice::Line line) { return ShownOn(line); }),
      Jobs([this](const LineDevice& device) { Chosen.Answered(device); }) {
    setupUi(this);
    Inputs = new InputWatch(
        tty, [this] { ReadInputLamps(); }, this);
    // Told a quarter of a second after the first change, with whatever has come since.
    Announcing = new QTimer(this);
    Announcing->setSingleShot(true);
    Announcing->setInterval(250);
    connect(Announcing, &QTimer::timeout, this, &TCOMTavrelForm::Announce);
    Announce();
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

// The wait on a device's descriptor ends before the device closes.
TCOMTavrelForm::~TCOMTavrelForm() {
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
    for (std::size_t index = 0; index < PortItems.size(); ++index) {
        const PortItem& port = PortItems[index];
        const auto row = static_cast<int>(index);
        if (row >= ChooseCOM->count()) {
            ChooseCOM->addItem(QString::fromStdString(port.text));
            ChooseCOM->setItemData(row, ChooseCOM->itemData(0, Qt::SizeHintRole), Qt::SizeHintRole);
        }
        Q_ASSERT(ChooseCOM->itemText(row) == QString::fromStdString(port.text));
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
    for (std::size_t index = 0; index < PortItems.size(); ++index) {
        const PortItem& port = PortItems[index];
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

// An adapter that was plugged in takes its place in the list; one that was pulled out leaves
// it, unless it is the chosen one: that stays, so that a click says it is gone, and once the
// same adapter is back, under whatever name, the chosen item is that adapter again, and its
// next click opens it afresh.
void TCOMTavrelForm::PortsChanged() {
    const int chosenRow = ChooseCOM->currentIndex();
    std::vector<PortItem> now = Watch.List();
    // What is open of an adapter that has gone is closed at once, so that the kernel gives it
    // back its old name when it returns.
    Chosen.ReleaseGone(
        now,
        [this](LineDevice& lines) {
            if (&lines == Device) {
                StopWatching();
                ShowInputs(std::nullopt);
            }
        },
        [this](const LineDevice& lines) { return !Jobs.Idle(&lines); });
    std::optional<PortItem> chosen;
    const bool unpluggedChosen = Unplugged && chosenRow == static_cast<int>(PortItems.size()) - 1;
    if (!unpluggedChosen) {
        Unplugged.reset();
    }
    if (chosenRow >= 0 && chosenRow < static_cast<int>(PortItems.size())) {
        chosen = unpluggedChosen ? *Unplugged : PortItems[chosenRow];
        const auto same = [&](const PortItem& port) {
            return chosen->adapter.empty() ? port.text == chosen->text : SameAdapter(port, *chosen);
        };
        // Two alike adapters that cannot be told apart are taken for neither.
        if (std::count_if(now.begin(), now.end(), same) == 1) {
            chosen = *std::find_if(now.begin(), now.end(), same);
            Unplugged.reset();
            if (!chosen->adapter.empty()) {
                Device = DeviceOf(*chosen);
            }
        } else {
            if (!Unplugged) {
                Unplugged = chosen;
                Device = DeviceOf(*chosen);
            }
            chosen->tooltip +=
                (chosen->tooltip.empty() ? "" : " · ") +
                std::string(chosen->network.empty() ? "unplugged" : "no longer announced");
            now.push_back(*chosen);
        }
    }
    PortItems = std::move(now);
    FillPortList();
    const QSignalBlocker quiet(ChooseCOM);
    // The chosen item, not another of the same name.
    ChooseCOM->setCurrentIndex(
        chosen ? static_cast<int>(std::find_if(PortItems.begin(), PortItems.end(),
                                               [&](const PortItem& port) {
                                                   return port.text == chosen->text &&
                                                          port.adapter == chosen->adapter &&
                                                          port.tooltip == chosen->tooltip;
                                               }) -
                                  PortItems.begin())
               : -1);
}

void TCOMTavrelForm::FormCreate(QObject*) {
    ComBase = 0;
    Device = nullptr;
}

// Every item is tested, each against the list's text afresh; a text that matches none keeps
// the port that was chosen before. Where an adapter that was pulled out shares its name with
// another, the one chosen is the one at the list's index.
void TCOMTavrelForm::ChooseCOMChange(QObject*) {
    for (std::size_t row = 0; row < PortItems.size(); ++row) {
        const PortItem& port = PortItems[row];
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
    // A network port's lines are not known until its server says: shown off meanwhile, so that no
    // caption of the port chosen before stands for them.
    if (Device && Device->Remote()) {
        Show(TxDbtn, TxDState, false);
        Show(RTSbtn, RTSState, false);
        Show(DTRbtn, DTRState, false);
    }
    // A UART's inputs are read only once the user ticks Watch again; a device's whenever it is
    // open, which choosing it does not do: a kept one's come with its lines.
    StopWatching();
    ShowInputs(std::nullopt);
    {
        const QSignalBlocker quiet(WatchInputs);
        WatchInputs->setChecked(Device && !Device->WatchedOnRequest());
    }
    WatchInputs->setEnabled(Device && Device->WatchedOnRequest());
    ShowKeptLines();
    StartWatching(!ShownInputs);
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
                    StartWatching(!ShownInputs);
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
    const std::pair<QWidget*, std::optional<bool>> shown[] = {
        {TxDbtn, lines.txd}, {RTSbtn, lines.rts}, {DTRbtn, lines.dtr}};
    LineState* const states[] = {&TxDState, &RTSState, &DTRState};
    for (std::size_t index = 0; index < std::size(shown); ++index) {
        if (shown[index].second) {
            Show(shown[index].first, *states[index], *shown[index].second);
        }
    }
    ShowInputs(lines.Inputs());
    NoteKept();
}

// The route's tooltip says so once the keeper is known to hold the chosen port.
void TCOMTavrelForm::NoteKept() {
    if (Device && Jobs.Idle(Device) && Device->Kept() && Chosen.NoteKept(*Device)) {
        ShowRoutes();
    }
}

void TCOMTavrelForm::Show(QWidget* button, LineState& state, bool on) {
    state = on ? LineState::On : LineState::Off;
    SetFontColor(button, on ? "clRed" : "clBlack");
    Describe(button, on ? "switched on" : "switched off");
}

// The caption's colour, told to those who cannot see it, and kept for the first open's restore,
// which may run off this thread. A button that is busy keeps its caption's word.
void TCOMTavrelForm::Describe(QWidget* button, const char* said) {
    button->setAccessibleDescription(said);
    if (const QString word = said; word != "busy") {
        CaptionsOn[static_cast<int>(LineOf(button))] = word == "switched on";
    }
}

LineDevice::Line TCOMTavrelForm::LineOf(const QWidget* button) const {
    return button == TxDbtn   ? LineDevice::Line::TxD
           : button == RTSbtn ? LineDevice::Line::RTS
                              : LineDevice::Line::DTR;
}

LineDevice* TCOMTavrelForm::DeviceOf(const PortItem& port) {
    TakeReach(true);
    return Chosen.Of(port, RouteOf(port, RegistersReachable.value_or(false)), Unplugged);
}

// What the caption shows, as it is told to those who cannot see it.
bool TCOMTavrelForm::ShownOn(LineDevice::Line line) const {
    return CaptionsOn[static_cast<int>(line)];
}

void TCOMTavrelForm::TxDbtnClick(QObject*) {
    Flip(TxDState, TxDbtn);
}
void TCOMTavrelForm::RTSbtnClick(QObject*) {
    Flip(RTSState, RTSbtn);
}
void TCOMTavrelForm::DTRbtnClick(QObject*) {
    Flip(DTRState, DTRbtn);
}

// When the line refuses, the error leaves before the colour changes, and the state stays
// flipped: the next click flips it back.
void TCOMTavrelForm::Flip(LineState& state, QWidget* button) {
    // An adapter that is out may be back before the news of it has come: look again first.
    if (Unplugged) {
        PortsChanged();
    }
    state = state == LineState::On ? LineState::Off : LineState::On;
    if (Device && Device->MayWait(LineOf(button))) {
        FlipOffThread(state, button);
        return;
    }
    try {
        Device->Switch(LineOf(button), state == LineState::On);
    } catch (const std::exception&) {
        // A device that has gone was let go of: its wait goes with it.
        if (Device && Inputs->FollowsNotices() && !Device->IsOpen()) {
            StopWatching();
            ShowInputs(std::nullopt);
        }
        throw;
    }
    Show(button, state, state == LineState::On);
    NoteKept();
    // The first click opened the device, or connected: its inputs can now be followed.
    if (!Device->WatchedOnRequest() && !Inputs->Active()) {
        StartWatching();
    }
}

void TCOMTavrelForm::FlipOffThread(LineState& state, QWidget* button) {
    LineDevice* const device = Device;
    const LineDevice::Line line = LineOf(button);
    const bool on = state == LineState::On;
    Describe(button, "busy");
    Jobs.Run(
        device, [device, line, on] { device->Switch(line, on); },
        [this, device, button, &state, on](std::exception_ptr error) {
            const bool chosen = Device == device;
            // The port chosen now may be another, or this one's stand-in once it was pulled out.
            EnableButtons();
            if (error) {
                // As a click answered here: the caption stays, the state flipped, and a device
                // that has gone was let go of, its wait with it.
                if (chosen) {
                    Describe(button, on ? "switched off" : "switched on");
                    if (Inputs->FollowsNotices() && !device->IsOpen()) {
                        StopWatching();
                        ShowInputs(std::nullopt);
                    }
                }
                try {
                    std::rethrow_exception(error);
                } catch (const std::exception& failure) {
                    ReportError(failure);
                }
                return;
            }
            if (chosen) {
                Show(button, state, on);
                NoteKept();
                if (!Inputs->Active()) {
                    StartWatching();
                }
            }
        });
    EnableButtons();
}

// Busy, the buttons' group is disabled rather than each button, so that the focus is cleared
// rather than moved on, where a key meant for the button would reach another control; it goes
// back to the button once the answer has come.
void TCOMTavrelForm::EnableButtons() {
    const bool busy = Device && Jobs.Busy(Device);
    const std::pair<QWidget*, LineState> buttons[] = {
        {TxDbtn, TxDState}, {RTSbtn, RTSState}, {DTRbtn, DTRState}};
    if (busy && DirectGroup->isEnabled()) {
        QWidget* const focused = focusWidget();
        FocusedBeforeBusy = focused && focused->parentWidget() == DirectGroup ? focused : nullptr;
    }
    DirectGroup->setEnabled(!busy);
    if (!busy && FocusedBeforeBusy) {
        if (!focusWidget()) {
            FocusedBeforeBusy->setFocus();
        }
        FocusedBeforeBusy = nullptr;
    }
    for (const auto& [button, state] : buttons) {
        button->setEnabled(Device != nullptr);
        // A request of a port chosen before is no longer this button's.
        if (!busy && button->accessibleDescription() == "busy") {
            Describe(button, state == LineState::On ? "switched on" : "switched off");
        }
    }
}

void TCOMTavrelForm::WatchInputsClick(QObject*) {
    StopWatching();
    if (!WatchInputs->isChecked()) {
        ShowInputs(std::nullopt);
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
    ShowInputs(inputs);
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
    if (Device && Device->Remote()) {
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
        Show(TxDbtn, TxDState, false);
        Show(RTSbtn, RTSState, false);
        Show(DTRbtn, DTRState, false);
    }
    if (lost) {
        StopWatching();
        if (Device && Device->WatchedOnRequest()) {
            WatchInputs->setChecked(false);
        }
    }
    ShowInputs(inputs);
}

// Lit: a filled dot and the "on" red; out: a hollow dot; unknown: the name alone, greyed.
void TCOMTavrelForm::ShowInputs(const std::optional<InputLines>& inputs) {
    if (inputs == ShownInputs) {
        return;
    }
    ShownInputs = inputs;
    for (const Input line : AllInputs) {
        QWidget* lamp = Lamp(line);
        const bool on = inputs && inputs->Level(line);
        const QString name = InputName(line);
        static_cast<QLabel*>(lamp)->setText(inputs ? (on ? "● " : "○ ") + name : name);
        lamp->setEnabled(inputs.has_value());
        SetFontColor(lamp, on ? "clRed" : "clWindowText");
    }
    if (!Announcing->isActive()) {
        Announcing->start();
    }
}

void TCOMTavrelForm::Announce() {
    for (const Input line : AllInputs) {
        const QString said = !ShownInputs ? "not read" : ShownInputs->Level(line) ? "on" : "off";
        if (QWidget* lamp = Lamp(line); lamp->accessibleDescription() != said) {
            lamp->setAccessibleDescription(said);
        }
    }
}

QWidget* TCOMTavrelForm::Lamp(Input line) const {
    switch (line) {
    case Input::CTS:
        return CTSlamp;
    case Input::DSR:
        return DSRlamp;
    case Input::DCD:
        return DCDlamp;
    case Input::RI:
        break;
    }
    return RIlamp;
}
