#include "Tavrel.h"

#include "Colors.h"
#include "SerialPorts.h"

using namespace RS232_Tavrel;

TCOMTavrelForm::TCOMTavrelForm(QWidget* parent) : TForm(parent) {
    setupUi(this);
    Loaded();
}

void TCOMTavrelForm::FormCreate(QObject*) {
    ComBase = 0;
}

// Every item is tested, each against the list's text afresh; a text that matches none keeps
// the port that was chosen before.
void TCOMTavrelForm::ChooseCOMChange(QObject*) {
    const char* const items[] = {"COM 1", "COM 2", "COM 3", "COM 4"};
    for (std::size_t item = 0; item < std::size(items); ++item) {
        if (ChooseCOM->currentText() == items[item]) {
            ComBase = ComPortBases[item];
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
    SetFontColor(button, state == LineState::On ? clRed : clBlack);
}
