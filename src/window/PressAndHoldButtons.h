#pragma once

#include "linecontrol/LineDevice.h"
#include "window/LineButtons.h"

#include <QObject>

#include <array>
#include <functional>
#include <string>

class QAction;
class QPushButton;

// How each line button takes the mouse and the keys: switched at a click (a toggle), or, set so
// from its context menu ("Switch while held"), on while the mouse button or Space is held on it
// and off at release. In both modes a held key's repeats switch nothing, whatever the X server
// sends for them: a key acts once, as the mouse does, a toggle at its release. A held line
// falls too as its button loses the focus, and whenever let go of. The mode is kept per port and
// line in the settings folder, in held-buttons, a line each: "rts COM 1".
class PressAndHoldButtons final : public QObject {
    Q_OBJECT

  public:
    using Line = LineDevice::Line;
    // press: a held line is wanted on; release: off.
    PressAndHoldButtons(std::array<QPushButton*, 3> buttons, std::function<void(Line)> press,
                        std::function<void(Line)> release, QObject* parent);

    // The port chosen: each button's mode as kept for it, and none while none is chosen.
    void Choose(const std::string& port);
    bool PressAndHold(Line line) const { return pressAndHold_.at(Index(line)); }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    static std::size_t Index(Line line) { return static_cast<std::size_t>(line); }
    Line LineOf(const QObject* button) const { return LineOfButton(buttons_, button); }
    // The mode set from the menu, kept, and said.
    void SetPressAndHold(Line line, bool on);
    void Describe(Line line);
    void Press(Line line);
    void Release(Line line);
    // A key's release, acted on a moment later: a press stamped as it is, meanwhile, was the X
    // server's repeat, and cancels it.
    void KeyReleased(Line line, unsigned long stamp);

    std::array<QPushButton*, 3> buttons_;
    std::array<QAction*, 3> actions_{};
    std::function<void(Line)> press_;
    std::function<void(Line)> release_;
    std::string port_;
    std::array<bool, 3> pressAndHold_{};
    // Whether each button is down now, by the mouse or a key, and by which key's release to act.
    std::array<bool, 3> down_{};
    std::array<bool, 3> keyDown_{};
    std::array<unsigned long, 3> releasedAt_{};
    std::array<bool, 3> releasing_{};
    // While a toggle's click is made here, its own press and release are not the user's.
    bool clicking_ = false;
};
