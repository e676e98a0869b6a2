#include "Colors.h"

#include <QGuiApplication>
#include <QWidget>

#include <cmath>

namespace {

// Text wants 4.5:1 against its background; a state shown by colour alone, 3:1.
constexpr double TextContrast = 4.5;
constexpr double SignalContrast = 3.0;

double Luminance(const QColor& color) {
    const auto linear = [](double channel) {
        return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(color.redF()) + 0.7152 * linear(color.greenF()) +
           0.0722 * linear(color.blueF());
}

// Red made lighter on a face darker than itself, and darker on one lighter, by the least step
// that stands out from the face.
QColor ReadableRed(const QColor& face) {
    const bool lighten = Luminance(face) < Luminance(clRed);
    for (int step = 0; step <= 255; ++step) {
        const QColor red = lighten ? QColor(255, step, step) : QColor(255 - step, 0, 0);
        if (ContrastRatio(red, face) >= SignalContrast) {
            return red;
        }
    }
    return lighten ? QColor(255, 255, 255) : clBlack;
}

} // namespace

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

double ContrastRatio(const QColor& a, const QColor& b) {
    const double lighter = std::max(Luminance(a), Luminance(b));
    const double darker = std::min(Luminance(a), Luminance(b));
    return (lighter + 0.05) / (darker + 0.05);
}

QColor CaptionColor(const QString& name, QPalette::ColorGroup group) {
    const QPalette palette = QGuiApplication::palette();
    const QColor face = palette.color(group, QPalette::Button);
    const QColor color = ColorByName(name);
    if (name == "clBlack" && ContrastRatio(color, face) < TextContrast) {
        return palette.color(group, QPalette::ButtonText);
    }
    if (name == "clRed" && ContrastRatio(color, face) < SignalContrast) {
        return ReadableRed(face);
    }
    return color;
}

void SetFontColor(QWidget* control, const QString& name) {
    control->setProperty("FontColor", name);
    QPalette palette = control->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        const QColor color = CaptionColor(name, group);
        for (QPalette::ColorRole role :
             {QPalette::ButtonText, QPalette::WindowText, QPalette::Text}) {
            palette.setColor(group, role, color);
        }
    }
    control->setPalette(palette);
}

QColor FontColor(const QWidget* control, QPalette::ColorGroup group) {
    return control->palette().color(group, QPalette::ButtonText);
}
