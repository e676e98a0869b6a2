#pragma once

#include <QObject>

#include <functional>
#include <utility>

// Calls then once the window it watches has painted its first frame, and goes.
class FirstFrame final : public QObject {
  public:
    FirstFrame(QObject* window, std::function<void()> then)
        : QObject(window), then_(std::move(then)) {}

    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    std::function<void()> then_;
};
