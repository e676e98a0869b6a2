#include "window/FirstFrame.h"

#include <QEvent>
#include <QTimer>

bool FirstFrame::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Paint) {
        watched->removeEventFilter(this);
        // After the paint, and so after the frame it makes.
        QTimer::singleShot(0, parent(), then_);
        deleteLater();
    }
    return false;
}
