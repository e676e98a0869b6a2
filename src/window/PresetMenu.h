#pragma once

#include "linecontrol/LineDevice.h"
#include "linecontrol/PortList.h"

#include <QObject>

#include <functional>
#include <optional>
#include <vector>

class QAction;
class QComboBox;

// The port list's context menu (the right button, the Menu key or Shift+F10): the chosen
// adapter given the lines its captions show, from its next plug-in on ("Set these lines at
// plug-in: TxD off, RTS off, DTR on"), or its preset taken away. Neither moves a line now. A
// port that is no adapter has no plug-in, and both stay disabled for it.
class PresetMenu final : public QObject {
    Q_OBJECT

  public:
    using Lines = std::optional<std::vector<LineDevice::Change>>;
    // chosen: the chosen port, null where none is; shown: whether each line's caption shows it
    // on; save: the chosen adapter given those lines, or none.
    PresetMenu(QComboBox* list, std::function<const PortItem*()> chosen,
               std::function<bool(LineDevice::Line)> shown, std::function<void(Lines)> save,
               QObject* parent);

    // The actions as the chosen port and the captions are now: what the menu shows.
    std::vector<QAction*> Refresh();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void Show(QPoint at);
    std::vector<LineDevice::Change> Captions() const;

    QComboBox* list_;
    std::function<const PortItem*()> chosen_;
    std::function<bool(LineDevice::Line)> shown_;
    QAction* set_;
    QAction* none_;
};
