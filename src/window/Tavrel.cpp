#include "Tavrel.h"

#include "Colors.h"

#include <QStandardItemModel>

using namespace RS232_Tavrel;

TCOMTavrelForm::TCOMTavrelForm(std::vector<PortItem> ports, QWidget* parent)
    : TForm(parent), PortItems(std::move(ports)) {
    setupUi(this);
    FillPortList();
    Loaded();
}

// Before the form scales itself, so that every item gets the designed height.
void TCOMTavrelForm::FillPortList() {
    auto* items = qobject_cast<QStandardItemModel*>(ChooseCOM->model());
    for (std::size_t index = 0; index < PortItems.size(); ++index) {
        const PortItem& port = PortItems[index];
        const auto row = static_cast<int>(index);
        if (row >= ChooseCOM->count()) {
            ChooseCOM->addItem(QString::fromStdString(port.text));
        }
        Q_ASSERT(ChooseCOM->itemText(row) == QString::fromStdString(port.text));
        if (!port.tooltip.empty()) {
            ChooseCOM->setItemData(row, QString::fromStdString(port.tooltip), Qt::ToolTipRole);
        }
        if (port.base == 0) {
            items->item(row)->setEnabled(false);
        }
    }
}

void TCOMTavrelForm::FormCreate(QObject*) {
    ComBase = 0;
}

// Every item is tested, each against the list's text afresh; a text that matches none keeps
// the port that was chosen before.
void TCOMTavrelForm::ChooseCOMChange(QObject*) {
    for (const PortItem& port : PortItems) {
        if (port.base != 0 && ChooseCOM->currentText() == QString::fromStdString(port.text)) {
            ComBase = port.base;
        }
    }
    if (ComBase != 0) {
        TxDbtn->setEnabled(true);
        RTSbtn->setEnabled(true);
        DTRbtn->setEnabled(true);
    }
}

void TCOMTavrelForm::TxDbtnClick(QObject*) {
    Flip(TxDState, SetTxD, TxDbtn);
}
void TCOMTavrelForm::RTSbtnClick(QObject*) {
    Flip(RTSState, SetRTS, RTSbtn);
}
void TCOMTavrelForm::DTRbtnClick(QObject*) {
    Flip(DTRState, SetDTR, DTRbtn);
}

// When the line refuses, the error leaves before the colour changes, and the state stays
// flipped: the next click flips it back.
void TCOMTavrelForm::Flip(LineState& state, void (*setLine)(LineState), QWidget* button) {
    state = state == LineState::On ? LineState::Off : LineState::On;
    setLine(state);
    SetFontColor(button, state == LineState::On ? "clRed" : "clBlack");
    // The caption's colour, told to those who cannot see it.
    button->setAccessibleDescription(state == LineState::On ? "switched on" : "switched off");
}
