#pragma once

#include <QKeyEvent>

// Shift+F10, which opens a control's context menu as the Menu key does.
inline bool IsMenuKey(const QKeyEvent& key) {
    return key.key() == Qt::Key_F10 && key.modifiers() == Qt::ShiftModifier;
}
