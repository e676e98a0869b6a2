#include "Colors.h"

#include <QGuiApplication>
#include <QPalette>
#include <QWidget>

QColor clWindowText() {
    return QGuiApplication::palette().color(QPalette::WindowText);
}

QColor clBtnFace() {
    return QGuiApplication::palette().color(QPalette::Button);
}

QColor ColorByName(const QString& name) {
    if (name == "clRed") {
        return clRed;
    }
    if (name == "clBlack") {
        return clBlack;
    }
    if (name == "clBtnFace") {
        return clBtnFace();
    }
    if (name == "clWindowText") {
        return clWindowText();
    }
    qFatal("The layout names an unknown colour: %s", qPrintable(name));
}

void SetFontColor(QWidget* control, const QColor& color) {
    QPalette palette = control->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        for (QPalette::ColorRole role :
             {QPalette::ButtonText, QPalette::WindowText, QPalette::Text}) {
            palette.setColor(group, role, color);
        }
    }
    control->setPalette(palette);
}

QColor FontColor(const QWidget* control) {
    return control->palette().color(QPalette::Active, QPalette::ButtonText);
}
