#pragma once

#include "linecontrol/InputLines.h"

#include <QObject>

#include <array>
#include <optional>

class QLabel;
class QTimer;

// The four lamps of the chosen port's inputs: lit, a filled dot in the captions' "on" red; out, a
// hollow dot; not read, the name alone, greyed. What assistive technology is told of them follows
// a quarter of a second after the first change, with whatever has come since, so that a line
// that toggles fast is not read out at each change.
class InputLamps final : public QObject {
  public:
    // In the order of Input.
    InputLamps(std::array<QLabel*, 4> lamps, QObject* parent);

    void Show(const std::optional<InputLines>& inputs);
    const std::optional<InputLines>& Shown() const { return shown_; }

  private:
    void Announce();
    QLabel* Lamp(Input line) const { return lamps_.at(static_cast<std::size_t>(line)); }

    std::array<QLabel*, 4> lamps_;
    std::optional<InputLines> shown_;
    QTimer* announcing_;
};
