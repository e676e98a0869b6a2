#pragma once

#include "linecontrol/RS232_Tavrel.h"
#include "window/ChosenPorts.h"
#include "window/Form.h"
#include "window/InputLamps.h"
#include "window/LampReads.h"
#include "window/LineButtons.h"
#include "window/LineJobs.h"
#include "window/LineLeases.h"
#include "window/PortWatch.h"
#include "window/PresetMenu.h"
#include "window/PressAndHoldButtons.h"
#include "window/SequencePanel.h"
#include "window/ShownPorts.h"

#include "ui_Tavrel.h"

#include <array>
#include <memory>
#include <optional>

class QSocketNotifier;
class QTimer;

// The program's one window: a port list and three buttons that switch the chosen port's TxD
// (break), RTS and DTR, each caption red while its line is on. The layout holds COM 1 to COM 4;
// ports lists them again, with what the kernel knows of each, then the further UARTs and the
// USB adapters, and tells as adapters come and go. Each port is switched in its UART's
// registers where the line broker reaches them, else through the kernel's driver of its
// device, whose calls go to tty, and which the keeper holds open where there is one. The user's
// network ports follow, each switched by its server, through the connection the keeper holds.
// Whatever asks the keeper or a server is answered off the window's thread, so that neither ever
// stalls the window.
// Under them, four lamps show the port's input lines: a driver's port's while it is open, from
// the driver's news; a network port's from its server's reports; a UART's only while the user
// has Watch ticked.
// The class holds the routines its layout binds, and wires its pieces: the buttons
// (LineButtons), the lamps (InputLamps), the list's ports (ShownPorts) and their rows
// (PortRows), the lines of each port chosen (ChosenPorts), the requests answered off its thread
// (LineJobs), the held lines' leases (LineLeases) and the named sequences (SequencePanel).
class TCOMTavrelForm : public TForm, public Ui::TCOMTavrelForm {
    Q_OBJECT

  public:
    TCOMTavrelForm(PortWatch& ports, TtyCalls& tty, KeeperLink* keeper = nullptr,
                   QWidget* parent = nullptr);
    ~TCOMTavrelForm() override;

    // The chosen port's lines, whatever their route; null until a port is chosen.
    LineDevice* ChosenLines() const { return Device; }

  public slots:
    void FormCreate(QObject* Sender);
    void ChooseCOMChange(QObject* Sender);
    void TxDbtnClick(QObject* Sender);
    void RTSbtnClick(QObject* Sender);
    void DTRbtnClick(QObject* Sender);
    void WatchInputsClick(QObject* Sender);
    void RunSequenceClick(QObject* Sender);

  private:
    using LineState = RS232_Tavrel::LineState;

    // What this window last asked of each line, whatever the port: not what the UART holds.
    LineState TxDState = LineState::Off;
    LineState RTSState = LineState::Off;
    LineState DTRState = LineState::Off;

    PortWatch& Watch;
    KeeperLink* Keeper;
    // COM 1 to COM 4, then the further UARTs, the adapters and the network ports, in the list's
    // order.
    ShownPorts Shown;
    // Whether the line broker reaches the registers; unknown until it has said.
    std::optional<bool> RegistersReachable;
    QSocketNotifier* ReachNotice = nullptr;
    // The lines of each port chosen.
    ChosenPorts Chosen;
    // The chosen one's: each click switches its line there.
    LineDevice* Device = nullptr;
    // Their requests that may wait on a server; after Chosen, so that they end first.
    LineJobs Jobs;
    // Made once the layout is, as they take its controls.
    std::optional<LineButtons> Buttons;
    PressAndHoldButtons* PressAndHold = nullptr;
    PresetMenu* Presets = nullptr;
    // Each line held on; after the jobs, so that each goes first.
    LineLeases Leases;
    InputLamps* Lamps = nullptr;

    void changeEvent(QEvent* event) override;
    // The chosen adapter given lines at plug-in, or none, off this thread; the list then says so.
    void SavePreset(const PresetMenu::Lines& lines);
    void FillPortList();
    void ShowRoutes();
    void TakeReach(bool wait);
    void PortsChanged();
    LineDevice* DeviceOf(const PortItem& port);
    void ShowKeptLines();
    void ShowLines(const LineStates& lines);
    void NoteKept();
    void Flip(QWidget* button);
    // The buttons as the chosen port allows: all off while one of its requests runs.
    void EnableButtons();

    // The lamps' reads of the chosen port's inputs.
    LampReads* Reads = nullptr;
    // The named sequences, and their runs.
    SequencePanel* Sequences = nullptr;
};
