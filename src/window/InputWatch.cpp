#include "window/InputWatch.h"

#include <QSocketNotifier>
#include <QTimer>

InputWatch::InputWatch(TtyCalls& tty, std::function<void()> read, QObject* parent)
    : QObject(parent), tty_(tty), read_(std::move(read)), reads_(new QTimer(this)) {
    reads_->setObjectName("InputReads");
    // With the driver's news, the check each second reads only where the driver's counts of
    // changes moved: on some adapters a read is a request to the chip.
    connect(reads_, &QTimer::timeout, this, [this] {
        if (!notices_ || !notices_->Notifies() || !notices_->Unchanged()) {
            read_();
        }
    });
}

// The wait on a device's descriptor ends before the device closes.
InputWatch::~InputWatch() {
    Stop();
}

void InputWatch::Follow(int news) {
    if (news < 0) {
        reads_->start(InputReadInterval);
        return;
    }
    notices_ = std::make_unique<InputNotices>(tty_, news);
    news_ = new QSocketNotifier(notices_->Descriptor(), QSocketNotifier::Read, this);
    connect(news_, &QSocketNotifier::activated, this, [this] {
        notices_->Acknowledge();
        notices_->Unchanged();
        if (!notices_->Notifies()) {
            news_->setEnabled(false);
            reads_->start(InputReadInterval);
        }
        read_();
    });
    reads_->start(InputCheckInterval);
}

void InputWatch::Stop() {
    reads_->stop();
    if (news_) {
        news_->setEnabled(false);
        news_->deleteLater();
        news_ = nullptr;
    }
    notices_.reset();
}

bool InputWatch::Active() const {
    return reads_->isActive();
}
