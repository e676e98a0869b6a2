#pragma once

#include "routes/driver/InputNotices.h"
#include "routes/driver/TtyCalls.h"

#include <QObject>

#include <functional>
#include <memory>

class QSocketNotifier;
class QTimer;

// When the window reads the chosen port's inputs for its lamps: at each of the driver's news of a
// change, with a check each second in case one came unnoticed; or, where there is no such news,
// ten times a second. Following never moves a line.
class InputWatch final : public QObject {
    Q_OBJECT

  public:
    // read reads the inputs and lights the lamps.
    InputWatch(TtyCalls& tty, std::function<void()> read, QObject* parent);
    ~InputWatch() override;

    // From the driver's news on news, a descriptor of the open port, or by reads where it is -1.
    void Follow(int news);
    void Stop();
    bool Active() const;
    // Whether it waits for the driver's news, on a port that may since have closed.
    bool FollowsNotices() const { return static_cast<bool>(notices_); }

  private:
    TtyCalls& tty_;
    std::function<void()> read_;
    std::unique_ptr<InputNotices> notices_;
    QSocketNotifier* news_ = nullptr;
    QTimer* reads_;
};
