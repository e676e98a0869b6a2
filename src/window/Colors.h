#pragma once

#include <QColor>
#include <QPalette>
#include <QString>

#include <vector>

class QWidget;

// The design's colours by name: the pure ones fixed, the system ones from the palette.
inline const QColor clRed{255, 0, 0};
inline const QColor clBlack{0, 0, 0};
QColor clWindowText();
QColor clBtnFace();
QColor ColorByName(const QString& name);

// How far apart two colours are for the eye, as WCAG measures it: 1 to 21.
double ContrastRatio(const QColor& a, const QColor& b);

// The red nearest pure red, lighter or darker, that stands out from every face (3:1); failing
// that, the red that stands out most. Lighter, it keeps enough colour to read as red.
QColor ReadableRed(const std::vector<QColor>& faces);

// The colour a control's caption of the design's colour is drawn in, in a group of the
// application's palette. For a button it is measured against every face its style draws for it
// there (at rest, focused and default, under the mouse, pressed); for another control, against
// the palette's button face. The design's black and red are kept wherever they stand out from
// every face, as on every light theme. Where they do not, as on a dark one, black gives way to
// the palette's button text, and red to the nearest red that stands out.
QColor CaptionColor(const QWidget* control, const QString& name,
                    QPalette::ColorGroup group = QPalette::Active);

// Draws a control's caption or text in the design's colour of that name, in active and
// inactive windows alike; disabled, it keeps the style's own look. The name stays with the
// control, so that the form draws it anew when the palette changes.
void SetFontColor(QWidget* control, const QString& name);
QColor FontColor(const QWidget* control, QPalette::ColorGroup group = QPalette::Active);
