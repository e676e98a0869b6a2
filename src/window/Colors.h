#pragma once

#include <QColor>
#include <QString>

class QWidget;

// The design's colours by name: the pure ones fixed, the system ones from the palette.
inline const QColor clRed{255, 0, 0};
inline const QColor clBlack{0, 0, 0};
QColor clWindowText();
QColor clBtnFace();
QColor ColorByName(const QString& name);

// The colour a control draws its caption or text in while it is enabled; disabled, it keeps
// the style's own look.
void SetFontColor(QWidget* control, const QColor& color);
QColor FontColor(const QWidget* control);
