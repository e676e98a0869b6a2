/*
 * Turns presses on the three line buttons into calls of press_ and release_, or, for a toggle
 * worked by a key, into one click at the key's release. The mouse comes in through the buttons'
 * own signals, the keys through the event filter, which swallows those it takes so that the button
 * does not act on them as well. down_ pairs each press_ with its release_, keyDown_ says that a
 * key has the button, and releasing_ that its release still waits out RepeatPair. The buttons must
 * be handed over in the order of the Line values, which index every array here.
 */
#include "window/PressAndHoldButtons.h"

#include "window/MenuKey.h"

#include "linecontrol/LineWords.h"
#include "settings/PressAndHoldFile.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <set>

namespace {

// An X server that repeats a held key without saying so sends a release and a press stamped
// alike, which reach the window a moment apart: a release acts only once that long has passed
// with no such press.
constexpr std::chrono::milliseconds RepeatPair{25};

// Press and release share this test, so that a key taken at its press is also taken at its
// release.
bool ActsAsSpace(int key) {
    return key == Qt::Key_Space || key == Qt::Key_Select || key == Qt::Key_Return ||
           key == Qt::Key_Enter;
}

// Choose finds a mode only by the very string SetPressAndHold kept it under: a change of its form
// loses the modes already kept.
std::string Entry(LineDevice::Line line, const std::string& port) {
    return std::string(LineWord(line)) + " " + port;
}

} // namespace

PressAndHoldButtons::PressAndHoldButtons(std::array<QPushButton*, 3> buttons,
                                         std::function<void(Line)> press,
                                         std::function<void(Line)> release, QObject* parent)
    : QObject(parent), buttons_(buttons), press_(std::move(press)), release_(std::move(release)) {
    for (const Line line : {Line::TxD, Line::RTS, Line::DTR}) {
        QPushButton* const button = buttons_.at(Index(line));
        auto* const action = new QAction(tr("Switch while held"), button);
        action->setCheckable(true);
        // Stays disabled until Choose names a port, as a mode is kept under the port's name.
        action->setEnabled(false);
        connect(action, &QAction::toggled, this,
                [this, line](bool on) { SetPressAndHold(line, on); });
        button->addAction(action);
        button->setContextMenuPolicy(Qt::ActionsContextMenu);
        button->installEventFilter(this);
        // The mouse's press and release; a key's are taken in the filter.
        connect(button, &QPushButton::pressed, this, [this, line] {
            // While a key has the button, the mouse's press and release are passed over, so that
            // the line follows the key alone.
            if (!clicking_ && !keyDown_.at(Index(line))) {
                Press(line);
            }
        });
        connect(button, &QPushButton::released, this, [this, line] {
            if (!clicking_ && !keyDown_.at(Index(line))) {
                Release(line);
            }
        });
        actions_.at(Index(line)) = action;
        Describe(line);
    }
}

void PressAndHoldButtons::Choose(const std::string& port) {
    port_ = port;
    const std::set<std::string> kept = ReadPressAndHold();
    for (const Line line : {Line::TxD, Line::RTS, Line::DTR}) {
        QAction* const action = actions_.at(Index(line));
        // Without this, setChecked would run SetPressAndHold and write back a mode that is only
        // being loaded.
        const QSignalBlocker quiet(action);
        action->setEnabled(!port.empty());
        pressAndHold_.at(Index(line)) = !port.empty() && kept.contains(Entry(line, port));
        action->setChecked(pressAndHold_.at(Index(line)));
        Describe(line);
    }
}

void PressAndHoldButtons::SetPressAndHold(Line line, bool on) {
    // Let go of before the mode changes: a key's release would afterwards take the toggle's branch
    // in KeyReleased and leave the line held.
    if (!on && down_.at(Index(line))) {
        Release(line);
    }
    pressAndHold_.at(Index(line)) = on;
    Describe(line);
    // The mode stays for this run where it cannot be kept: nothing more is lost.
    KeepPressAndHold(Entry(line, port_), on);
}

void PressAndHoldButtons::Describe(Line line) {
    QPushButton* const button = buttons_.at(Index(line));
    if (pressAndHold_.at(Index(line))) {
        button->setAccessibleName(tr("%1, on while held").arg(button->text()));
        button->setToolTip(tr("%1 is on while you hold this button down, with the mouse or Space, "
                              "and off as you let go; its context menu switches it at a click "
                              "instead.")
                               .arg(QString::fromLatin1(LineName(line))));
    } else {
        // A toggle reads as it always has: by its caption, with no tooltip.
        button->setAccessibleName(QString());
        button->setToolTip(QString());
    }
}

// A second press while the line is held calls nothing, and neither does a toggle's. Release asks
// down_ alone, not the mode, so it ends just what was begun here.
void PressAndHoldButtons::Press(Line line) {
    if (pressAndHold_.at(Index(line)) && !std::exchange(down_.at(Index(line)), true)) {
        press_(line);
    }
}

void PressAndHoldButtons::Release(Line line) {
    if (std::exchange(down_.at(Index(line)), false)) {
        release_(line);
    }
}

void PressAndHoldButtons::KeyReleased(Line line, unsigned long stamp) {
    releasedAt_.at(Index(line)) = stamp;
    // With a release already waiting, only the stamp is renewed; the timer that runs acts for
    // both.
    if (std::exchange(releasing_.at(Index(line)), true)) {
        return;
    }
    QTimer::singleShot(RepeatPair, this, [this, line] {
        // Cleared meanwhile by a repeat's press or by the loss of focus: the key's release is then
        // not acted on.
        if (!std::exchange(releasing_.at(Index(line)), false)) {
            return;
        }
        keyDown_.at(Index(line)) = false;
        QPushButton* const button = buttons_.at(Index(line));
        button->setDown(false);
        if (pressAndHold_.at(Index(line))) {
            Release(line);
        } else if (button->isEnabled()) {
            clicking_ = true;
            button->click();
            clicking_ = false;
        }
    });
}

bool PressAndHoldButtons::eventFilter(QObject* watched, QEvent* event) {
    const Line line = LineOf(watched);
    const std::size_t at = Index(line);
    switch (event->type()) {
    case QEvent::KeyPress: {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Shift+F10 opens the button's menu, as the Menu key does.
        if (IsMenuKey(*key)) {
            QPushButton* const button = buttons_.at(at);
            QContextMenuEvent menu(QContextMenuEvent::Keyboard, button->rect().center(),
                                   button->mapToGlobal(button->rect().center()));
            QCoreApplication::sendEvent(button, &menu);
            return true;
        }
        // With Shift, Ctrl or Alt the key is left to the button; the keypad's modifier is let
        // through so that its Enter counts.
        if (!ActsAsSpace(key->key()) || key->modifiers() & ~Qt::KeypadModifier) {
            return false;
        }
        // A press stamped as the release before it is the X server's repeat: that release
        // was none.
        if (releasing_.at(at) && key->timestamp() == releasedAt_.at(at)) {
            // The timer runs on but finds this false. keyDown_ was never cleared, so the line
            // stays on without a gap: a release and a press both stamped 7200 are one hold.
            releasing_.at(at) = false;
            return true;
        }
        if (key->isAutoRepeat() || keyDown_.at(at)) {
            return true;
        }
        keyDown_.at(at) = true;
        buttons_.at(at)->setDown(true);
        if (pressAndHold_.at(at)) {
            // Cleared so that Press calls press_ for this key even where the mouse had set it.
            down_.at(at) = false;
            Press(line);
        }
        return true;
    }
    case QEvent::KeyRelease: {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (!ActsAsSpace(key->key()) || key->modifiers() & ~Qt::KeypadModifier) {
            return false;
        }
        // A release whose press was not taken here, as one begun on another widget, is swallowed
        // and does nothing.
        if (!key->isAutoRepeat() && keyDown_.at(at)) {
            KeyReleased(line, key->timestamp());
        }
        return true;
    }
    case QEvent::FocusOut:
        // Not where the button was disabled while its port is busy: the focus comes back.
        if (static_cast<QFocusEvent*>(event)->reason() != Qt::OtherFocusReason) {
            keyDown_.at(at) = false;
            // A release still waiting is dropped too, so that no toggle clicks after the focus has
            // gone.
            releasing_.at(at) = false;
            buttons_.at(at)->setDown(false);
            Release(line);
        }
        return false;
    default:
        return false;
    }
}
