#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QTest>
#include <QTimer>

#include <memory>

// What the error report's box showed, once it is up; closing it is left to the poll that this
// owns, which stops when this goes, so that a box that never came leaves nothing behind.
struct BoxSeen {
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    std::unique_ptr<QTimer> poll;
};

inline int& BoxesAwaited() {
    static int awaited = 0;
    return awaited;
}

// While it lives, a box is awaited by a check of its own, which closes it.
struct AwaitingBox {
    AwaitingBox() { ++BoxesAwaited(); }
    ~AwaitingBox() { --BoxesAwaited(); }
    AwaitingBox(const AwaitingBox&) = delete;
    AwaitingBox& operator=(const AwaitingBox&) = delete;
};

// Once the error report's box is up, notes what it shows and closes it with OK. It polls from
// the timer, since the box runs an event loop of its own.
inline void CloseErrorBoxWhenShown(BoxSeen& seen) {
    seen.poll = std::make_unique<QTimer>();
    ++BoxesAwaited();
    QTimer* poll = seen.poll.get();
    QObject::connect(poll, &QTimer::destroyed, [] { --BoxesAwaited(); });
    QObject::connect(poll, &QTimer::timeout, [poll, &seen] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            seen.title = box->windowTitle();
            seen.text = box->text();
            seen.icon = box->icon();
            seen.buttons = box->standardButtons();
            poll->stop();
            QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
        }
    });
    poll->start(10);
}

// Closes any box that no test awaits, as one left by a failed check would otherwise hang the
// tests after it; what it said is kept for the test in which it came.
class UnawaitedBoxes {
  public:
    UnawaitedBoxes() {
        QObject::connect(&poll_, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box && BoxesAwaited() == 0) {
                seen << box->text();
                QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
            }
        });
        poll_.start(50);
    }
    QStringList seen;

  private:
    QTimer poll_;
};
