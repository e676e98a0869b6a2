#pragma once

#include "DeviceLines.h"
#include "Form.h"
#include "KeptNetworkLines.h"
#include "PortWatch.h"
#include "RS232_Tavrel.h"
#include "ui_Tavrel.h"

#include <map>
#include <memory>
#include <optional>
#include <set>

class InputNotices;
class QSocketNotifier;
class QTimer;

// The program's one window: a port list and three buttons that switch the chosen port's TxD
// (break), RTS and DTR, each caption red while its line is on. The layout holds COM 1 to COM 4;
// ports lists them again, with what the kernel knows of each, then the further UARTs and the
// USB adapters, and tells as adapters come and go. Each port is switched in its UART's
// registers where the line broker reaches them, else through the kernel's driver of its
// device, whose calls go to tty, and which the keeper holds open where there is one. The user's
// network ports follow, each switched by its server, through the connection the keeper holds.
// Under them, four lamps show the port's input lines: a driver's port's while it is open, from
// the driver's news; a network port's from its server's reports; a UART's only while the user
// has Watch ticked.
class TCOMTavrelForm : public TForm, public Ui::TCOMTavrelForm {
    Q_OBJECT

  public:
    TCOMTavrelForm(PortWatch& ports, TtyCalls& tty, KeeperLink* keeper = nullptr,
                   QWidget* parent = nullptr);
    ~TCOMTavrelForm() override;

  public slots:
    void FormCreate(QObject* Sender);
    void ChooseCOMChange(QObject* Sender);
    void TxDbtnClick(QObject* Sender);
    void RTSbtnClick(QObject* Sender);
    void DTRbtnClick(QObject* Sender);
    void WatchInputsClick(QObject* Sender);

  private:
    using LineState = RS232_Tavrel::LineState;

    // What this window last asked of each line, whatever the port: not what the UART holds.
    LineState TxDState = LineState::Off;
    LineState RTSState = LineState::Off;
    LineState DTRState = LineState::Off;

    PortWatch& Watch;
    TtyCalls& Tty;
    KeeperLink* Keeper;
    // COM 1 to COM 4, then the further UARTs and the adapters, in the list's order.
    std::vector<PortItem> PortItems;
    // Whether the line broker reaches the registers; unknown until it has said.
    std::optional<bool> RegistersReachable;
    QSocketNotifier* ReachNotice = nullptr;
    // Each device the driver route has switched, by its node and adapter, kept open until the
    // program ends or the adapter goes.
    std::map<std::pair<std::string, std::string>, std::unique_ptr<DeviceLines>> Devices;
    // The chosen adapter, while it is pulled out, and what its clicks then reach, by its node:
    // each kept, as the unit may still point to it.
    std::optional<PortItem> Unplugged;
    std::map<std::string, UnpluggedLines> UnpluggedDevices;
    // Each network port chosen, by its address; its connection is the keeper's.
    std::map<std::string, std::unique_ptr<KeptNetworkLines>> NetworkDevices;
    // The devices known to be kept open by the keeper, and the network ports whose connection
    // it is known to hold.
    std::set<std::string> KeptDevices;

    void FillPortList();
    void ShowRoutes();
    void TakeReach(bool wait);
    void PortsChanged();
    void ReleaseGone(const std::vector<PortItem>& now);
    LineDevice* DeviceOf(const PortItem& port);
    bool ShownOn(LineDevice::Line line) const;
    void ShowKeptLines();
    void ShowKeptNetworkLines(KeptNetworkLines& lines);
    void Show(QWidget* button, LineState& state, bool on);
    void Flip(LineState& state, void (*setLine)(LineState), QWidget* button);

    // Where news of a driver's inputs is waited for, and its reading, and how often the inputs
    // are read where no news comes: a UART's, or a driver's without news.
    std::unique_ptr<InputNotices> Notices;
    QSocketNotifier* InputNews = nullptr;
    QTimer* InputReads;
    // What the lamps show, and, a moment behind, what assistive technology was told of them, so
    // that a line that toggles fast is not read out at each change.
    std::optional<InputLines> ShownInputs;
    QTimer* Announcing;

    // readNow: unless the lamps were just lit from a read.
    void StartWatching(bool readNow = true);
    void StopWatching();
    // Reads the inputs and lights the lamps; false where they could not be read.
    bool ReadInputLamps();
    void ShowInputs(const std::optional<InputLines>& inputs);
    void Announce();
    QWidget* Lamp(Input line) const;
};
