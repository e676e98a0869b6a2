/*
 * Two actions last as long as this object, while the popup around them is built anew at each
 * opening. A right click and the menu keys both end in Show, which first has Refresh read the
 * chosen port and the captions again. A triggered action only hands its lines, or none, to the
 * save callback.
 */
#include "window/PresetMenu.h"

#include "window/MenuKey.h"

#include <QAction>
#include <QComboBox>
#include <QKeyEvent>
#include <QMenu>

using Line = LineDevice::Line;

PresetMenu::PresetMenu(QComboBox* list, std::function<const PortItem*()> chosen,
                       std::function<bool(LineDevice::Line)> shown, std::function<void(Lines)> save,
                       QObject* parent)
    : QObject(parent), list_(list), chosen_(std::move(chosen)), shown_(std::move(shown)),
      set_(new QAction(this)), none_(new QAction(tr("Set no lines at plug-in"), this)) {
    // The captions are read again at this moment, not taken from the action's text.
    connect(set_, &QAction::triggered, this, [this, save] { save(Captions()); });
    connect(none_, &QAction::triggered, this, [save] { save(std::nullopt); });
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(list_, &QWidget::customContextMenuRequested, this,
            [this](QPoint at) { Show(list_->mapToGlobal(at)); });
    list_->installEventFilter(this);
    Refresh();
}

std::vector<LineDevice::Change> PresetMenu::Captions() const {
    return {{Line::TxD, shown_(Line::TxD)},
            {Line::RTS, shown_(Line::RTS)},
            {Line::DTR, shown_(Line::DTR)}};
}

std::vector<QAction*> PresetMenu::Refresh() {
    const PortItem* chosen = chosen_();
    const bool adapter = chosen && chosen->usb;
    set_->setText(
        tr("Set these lines at plug-in: %1").arg(QString::fromStdString(PresetText(Captions()))));
    set_->setEnabled(adapter);
    // The preset is looked at only once adapter has shown that chosen is not null.
    none_->setEnabled(adapter && chosen->preset);
    return {set_, none_};
}

void PresetMenu::Show(QPoint at) {
    // The popup goes as exec returns; the actions belong to this object and outlive it.
    QMenu menu(list_);
    for (QAction* action : Refresh()) {
        menu.addAction(action);
    }
    menu.exec(at);
}

// Shift+F10 opens it, as the Menu key does.
bool PresetMenu::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (IsMenuKey(*key)) {
            Show(list_->mapToGlobal(list_->rect().center()));
            return true;
        }
    }
    return false;
}
