#include "window/Colors.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>
#include <vector>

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

// The least contrast a colour has against any of the faces.
double LeastContrast(const QColor& color, const std::vector<QColor>& faces) {
    double least = 21;
    for (const QColor& face : faces) {
        least = std::min(least, ContrastRatio(color, face));
    }
    return least;
}

constexpr std::size_t ButtonStates = 4;

// The faces the style draws for a button in a group of the palette: as it rests, focused and
// the default, under the mouse, and pressed, in that order. Each is the lightest and the darkest
// colour in the band where the caption goes, so that a face drawn as a gradient counts whole.
std::vector<QColor> ButtonFaces(const QPushButton* button, const QPalette& palette,
                                QPalette::ColorGroup group) {
    QStyleOptionButton option;
    option.initFrom(button);
    option.palette = palette;
    option.palette.setCurrentColorGroup(group);
    option.rect = QRect(QPoint(0, 0), button->size().expandedTo(QSize(16, 16)));
    const QStyle::State base =
        (option.state & ~(QStyle::State_HasFocus | QStyle::State_MouseOver | QStyle::State_Sunken |
                          QStyle::State_Active)) |
        QStyle::State_Enabled |
        (group == QPalette::Active ? QStyle::State_Active : QStyle::State_None);
    const QStyle::State states[ButtonStates] = {
        base | QStyle::State_Raised, base | QStyle::State_Raised | QStyle::State_HasFocus,
        base | QStyle::State_Raised | QStyle::State_MouseOver,
        base | QStyle::State_Sunken | QStyle::State_MouseOver};
    QStyle* style = button->style();
    // Drawn once for each look a button may have, as drawing them all is slow where the
    // style has to draw afresh, as it does after the buttons' group is enabled again.
    using Look = std::tuple<qint64, const QStyle*, int, int, int, int, int>;
    static std::map<Look, std::vector<QColor>> drawn;
    const Look look{palette.cacheKey(),
                    style,
                    option.rect.width(),
                    option.rect.height(),
                    button->fontMetrics().height(),
                    static_cast<int>(base),
                    static_cast<int>(group)};
    if (const auto known = drawn.find(look); known != drawn.end()) {
        return known->second;
    }
    std::vector<QColor> faces;
    for (const QStyle::State state : states) {
        option.state = state;
        option.features = state & QStyle::State_HasFocus ? QStyleOptionButton::DefaultButton
                                                         : QStyleOptionButton::None;
        QImage image(option.rect.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(palette.color(group, QPalette::Window));
        {
            QPainter painter(&image);
            style->drawControl(QStyle::CE_PushButtonBevel, &option, &painter, button);
        }
        const QRect contents =
            style->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        const int height = std::min(button->fontMetrics().height(), contents.height());
        const QRect caption(contents.left() + 3, contents.center().y() - height / 2,
                            contents.width() - 6, height);
        QColor lightest = Qt::black, darkest = Qt::white;
        for (int y = caption.top(); y <= caption.bottom(); ++y) {
            for (int x = caption.left(); x <= caption.right(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                lightest = Luminance(pixel) > Luminance(lightest) ? pixel : lightest;
                darkest = Luminance(pixel) < Luminance(darkest) ? pixel : darkest;
            }
        }
        if (caption.isValid()) {
            faces.push_back(lightest);
            faces.push_back(darkest);
        }
    }
    if (faces.empty()) {
        faces.push_back(palette.color(group, QPalette::Button));
    }
    drawn.emplace(look, faces);
    return faces;
}

} // namespace

// Red made lighter, or darker, by the least step that stands out.
QColor ReadableRed(const std::vector<QColor>& faces) {
    constexpr int palest = 159;
    QColor best = clRed;
    double bestContrast = LeastContrast(best, faces);
    for (int step = 0; step <= 255; ++step) {
        for (const QColor& red : {QColor(255, std::min(step, palest), std::min(step, palest)),
                                  QColor(255 - step, 0, 0)}) {
            const double contrast = LeastContrast(red, faces);
            if (contrast >= SignalContrast) {
                return red;
            }
            if (contrast > bestContrast) {
                best = red;
                bestContrast = contrast;
            }
        }
    }
    return best;
}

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

QColor CaptionColor(const QWidget* control, const QString& name, QPalette::ColorGroup group) {
    const QColor color = ColorByName(name);
    if (name != "clBlack" && name != "clRed") {
        return color;
    }
    const QPalette palette = QGuiApplication::palette();
    const auto* button = qobject_cast<const QPushButton*>(control);
    const std::vector<QColor> faces = button ? ButtonFaces(button, palette, group)
                                             : std::vector{palette.color(group, QPalette::Button)};
    // The design's colour stands wherever it stands out from the faces the caption rests on
    // between clicks. The pressed face, shown only while the button is held down, counts once
    // another colour has to be chosen.
    const std::vector<QColor> resting(faces.begin(),
                                      faces.end() - (faces.size() == 2 * ButtonStates ? 2 : 0));
    const double wanted = name == "clRed" ? SignalContrast : TextContrast;
    if (LeastContrast(color, resting) >= wanted) {
        return color;
    }
    if (name == "clRed") {
        return ReadableRed(faces);
    }
    // The theme's own text, else whichever of black and white stands out more.
    if (const QColor text = palette.color(group, QPalette::ButtonText);
        LeastContrast(text, faces) >= TextContrast) {
        return text;
    }
    return LeastContrast(clBlack, faces) >= LeastContrast(Qt::white, faces) ? clBlack
                                                                            : QColor(Qt::white);
}

void SetFontColor(QWidget* control, const QString& name) {
    control->setProperty("FontColor", name);
    QPalette palette = control->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        const QColor color = CaptionColor(control, name, group);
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
