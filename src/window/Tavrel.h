#pragma once

#include "Form.h"
#include "PortList.h"
#include "RS232_Tavrel.h"
#include "ui_Tavrel.h"

// The program's one window: a port list and three buttons that switch the chosen port's TxD
// (break), RTS and DTR, each caption red while its line is on. The layout holds COM 1 to COM 4;
// ports lists them again, with what the kernel knows of each, and any further UARTs.
class TCOMTavrelForm : public TForm, public Ui::TCOMTavrelForm {
    Q_OBJECT

  public:
    explicit TCOMTavrelForm(std::vector<PortItem> ports, QWidget* parent = nullptr);

  public slots:
    void FormCreate(QObject* Sender);
    void ChooseCOMChange(QObject* Sender);
    void TxDbtnClick(QObject* Sender);
    void RTSbtnClick(QObject* Sender);
    void DTRbtnClick(QObject* Sender);

  private:
    using LineState = RS232_Tavrel::LineState;

    // What this window last asked of each line, whatever the port: not what the UART holds.
    LineState TxDState = LineState::Off;
    LineState RTSState = LineState::Off;
    LineState DTRState = LineState::Off;

    // COM 1 to COM 4, then the further UARTs, in the list's order.
    std::vector<PortItem> PortItems;

    void FillPortList();
    void Flip(LineState& state, void (*setLine)(LineState), QWidget* button);
};
