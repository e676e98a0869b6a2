/*
 * Keeps each line's state, caption colour and spoken word in step through arrays indexed by Line.
 * Show sets all three and ends in Describe, which also clears the busy mark; MarkBusy and Unmark
 * bracket a request and change only the word and the mark. Enable then greys the group or the
 * buttons and settles marks left over.
 */
#include "window/LineButtons.h"

#include "window/Colors.h"

#include <QPushButton>

LineButtons::LineButtons(QWidget* window, QWidget* group, std::array<QPushButton*, 3> buttons,
                         std::array<LineState*, 3> states)
    : window_(window), group_(group), buttons_(buttons), states_(states) {}

LineDevice::Line LineOfButton(const std::array<QPushButton*, 3>& buttons, const QObject* button) {
    using Line = LineDevice::Line;
    // A pointer that matches neither of the first two buttons gives DTR, so callers must pass one
    // of the three.
    return button == buttons[0] ? Line::TxD : button == buttons[1] ? Line::RTS : Line::DTR;
}

void LineButtons::Show(Line line, bool on) {
    State(line) = on ? LineState::On : LineState::Off;
    SetFontColor(buttons_.at(Index(line)), on ? "clRed" : "clBlack");
    Describe(line, on);
}

void LineButtons::ShowKnown(const LineStates& lines) {
    const std::pair<Line, std::optional<bool>> known[] = {
        {Line::TxD, lines.txd}, {Line::RTS, lines.rts}, {Line::DTR, lines.dtr}};
    for (const auto& [line, on] : known) {
        // An empty value leaves its line's state and caption as they were, rather than showing it
        // off.
        if (on) {
            Show(line, *on);
        }
    }
}

void LineButtons::ShowAllOff() {
    for (const Line line : {Line::TxD, Line::RTS, Line::DTR}) {
        Show(line, false);
    }
}

void LineButtons::MarkBusy(Line line) {
    busy_.at(Index(line)) = true;
    buttons_.at(Index(line))->setAccessibleDescription("busy");
}

void LineButtons::Unmark(Line line, bool shownOn) {
    Describe(line, shownOn);
}

// The caption's colour, told to those who cannot see it, and kept for the first open's restore,
// which may run off the window's thread.
void LineButtons::Describe(Line line, bool on) {
    busy_.at(Index(line)) = false;
    buttons_.at(Index(line))->setAccessibleDescription(on ? "switched on" : "switched off");
    captionsOn_.at(Index(line)) = on;
}

void LineButtons::Enable(bool enabled, bool busy) {
    // Only the step from enabled to busy records the focus: a second busy call would find it
    // already cleared and forget the button.
    if (busy && group_->isEnabled()) {
        QWidget* const focused = window_->focusWidget();
        focusedBeforeBusy_ = focused && focused->parentWidget() == group_ ? focused : nullptr;
    }
    group_->setEnabled(!busy);
    if (!busy && focusedBeforeBusy_) {
        // Focus that has gone elsewhere in the meantime is not taken back.
        if (!window_->focusWidget()) {
            focusedBeforeBusy_->setFocus();
        }
        focusedBeforeBusy_ = nullptr;
    }
    for (const Line line : {Line::TxD, Line::RTS, Line::DTR}) {
        buttons_.at(Index(line))->setEnabled(enabled);
        // A request of a port chosen before is no longer this button's.
        if (!busy && busy_.at(Index(line))) {
            Describe(line, State(line) == LineState::On);
        }
    }
}
