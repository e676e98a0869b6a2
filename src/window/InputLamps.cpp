/*
 * Show paints the labels at once and leaves their accessible descriptions to a single-shot timer,
 * whose Announce reads shown_ as it stands when the timer fires, not as it was when it started.
 */
#include "window/InputLamps.h"

#include "linecontrol/LineWords.h"
#include "window/Colors.h"

#include <QLabel>
#include <QTimer>

InputLamps::InputLamps(std::array<QLabel*, 4> lamps, QObject* parent)
    : QObject(parent), lamps_(lamps), announcing_(new QTimer(this)) {
    announcing_->setSingleShot(true);
    announcing_->setInterval(250);
    connect(announcing_, &QTimer::timeout, this, &InputLamps::Announce);
    Announce();
}

void InputLamps::Show(const std::optional<InputLines>& inputs) {
    if (inputs == shown_) {
        return;
    }
    shown_ = inputs;
    for (const Input line : AllInputs) {
        QLabel* lamp = Lamp(line);
        const bool on = inputs && inputs->Level(line);
        const QString name = InputName(line);
        lamp->setText(inputs ? (on ? "● " : "○ ") + name : name);
        lamp->setEnabled(inputs.has_value());
        SetFontColor(lamp, on ? "clRed" : "clWindowText");
    }
    // A running timer is left alone: restarting it would let inputs that change more often than
    // every 250 ms put the announcement off without end.
    if (!announcing_->isActive()) {
        announcing_->start();
    }
}

void InputLamps::Announce() {
    for (const Input line : AllInputs) {
        const QString said = !shown_ ? "not read" : shown_->Level(line) ? "on" : "off";
        if (QLabel* lamp = Lamp(line); lamp->accessibleDescription() != said) {
            lamp->setAccessibleDescription(said);
        }
    }
}
