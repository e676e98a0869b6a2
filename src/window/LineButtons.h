#pragma once

#include "linecontrol/LineDevice.h"
#include "linecontrol/LineStates.h"
#include "linecontrol/RS232_Tavrel.h"

#include <QPointer>
#include <QWidget>

#include <array>
#include <atomic>

class QPushButton;

// The line that one of the three buttons switches, given in the order of Line.
LineDevice::Line LineOfButton(const std::array<QPushButton*, 3>& buttons, const QObject* button);

// The three line buttons of a window: each caption red while its line is on and black once it
// is off, what assistive technology is told of it ("switched on", "switched off", "busy" while a
// request of its line is answered), and the keyboard's focus while the port is busy. The states
// are the window's own, by line; a caption is told from any thread.
class LineButtons {
  public:
    using Line = LineDevice::Line;
    using LineState = RS232_Tavrel::LineState;

    // In the order of Line; group holds the buttons, window the focus.
    LineButtons(QWidget* window, QWidget* group, std::array<QPushButton*, 3> buttons,
                std::array<LineState*, 3> states);

    Line LineOf(const QWidget* button) const { return LineOfButton(buttons_, button); }
    LineState& State(Line line) { return *states_.at(Index(line)); }

    // The line's state, caption and word, as on or off.
    void Show(Line line, bool on);
    // Each line that lines knows.
    void ShowKnown(const LineStates& lines);
    void ShowAllOff();
    // A request of the line is being answered: the caption stays as it is meanwhile.
    void MarkBusy(Line line);
    // Its request failed: the word goes back to what the caption shows, and the state as it is.
    void Unmark(Line line, bool shownOn);
    // What the caption shows, as it is told.
    bool ShownOn(Line line) const { return captionsOn_.at(Index(line)); }

    // enabled: a port is chosen; busy: a request of it is answered. Busy, the buttons' group is
    // disabled rather than each button, so that the focus is cleared rather than moved on, where
    // a key meant for the button would reach another control; it goes back to the button once
    // the answer has come.
    void Enable(bool enabled, bool busy);

  private:
    static std::size_t Index(Line line) { return static_cast<std::size_t>(line); }
    void Describe(Line line, bool on);

    QWidget* window_;
    QWidget* group_;
    std::array<QPushButton*, 3> buttons_;
    std::array<LineState*, 3> states_;
    std::array<std::atomic<bool>, 3> captionsOn_{};
    std::array<bool, 3> busy_{};
    QPointer<QWidget> focusedBeforeBusy_;
};
