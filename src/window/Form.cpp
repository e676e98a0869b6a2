#include "window/Form.h"

#include "window/Colors.h"
#include "window/ErrorReport.h"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QGuiApplication>
#include <QScreen>
#include <QStyledItemDelegate>

void PrepareScaling() {
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::Floor);
}

namespace {

// Left alone, assistive technology would see a form as a nameless filler; it is the program's
// window, known by its title.
QAccessibleInterface* FormAccessible(const QString&, QObject* object) {
    auto* form = qobject_cast<TForm*>(object);
    return form && form->isWindow() ? new QAccessibleWidget(form, QAccessible::Window) : nullptr;
}

} // namespace

TForm::TForm(QWidget* parent) : QWidget(parent) {
    static const bool announced = (QAccessible::installFactory(FormAccessible), true);
    Q_UNUSED(announced);
}

void TForm::Loaded() {
    qApp->installEventFilter(this);
    ScaleToScreen();
    BindEvents();
    if (const int routine = Routine(this, "OnCreate"); routine >= 0) {
        Call(routine, this);
    }
}

// The layout is in pixels of a screen at PixelsPerInch; on any other the form keeps its
// proportions, as its fonts, given in points, do by themselves.
void TForm::ScaleToScreen() {
    const qreal scale = screen()->logicalDotsPerInch() / property("PixelsPerInch").toInt();
    const auto scaled = [scale](int pixels) { return qRound(pixels * scale); };
    for (QWidget* control : findChildren<QWidget*>()) {
        const QRect designed = control->geometry();
        control->setGeometry(scaled(designed.x()), scaled(designed.y()), scaled(designed.width()),
                             scaled(designed.height()));
        if (auto* list = qobject_cast<QComboBox*>(control)) {
            if (const QVariant height = list->property("ItemHeight"); height.isValid()) {
                // The style's own list delegate draws menu items of its own height.
                list->setItemDelegate(new QStyledItemDelegate(list));
                for (int item = 0; item < list->count(); ++item) {
                    list->setItemData(item, QSize(0, scaled(height.toInt())), Qt::SizeHintRole);
                }
            }
        }
        ApplyDesign(control);
    }
    ApplyDesign(this);

    const QSize client(scaled(width()), scaled(height()));
    if (property("BorderStyle").toString() == "bsSingle") {
        setFixedSize(client);
        setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                       Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                       Qt::WindowCloseButtonHint);
    } else {
        resize(client);
    }
    const QPoint position = property("Position").toPoint();
    move(scaled(position.x()), scaled(position.y()));
}

void TForm::ApplyDesign(QWidget* control) {
    if (const QVariant color = control->property("FontColor"); color.isValid()) {
        SetFontColor(control, color.toString());
    }
    if (const QVariant color = control->property("Color"); color.isValid()) {
        QPalette palette = control->palette();
        palette.setColor(QPalette::Window, ColorByName(color.toString()));
        control->setPalette(palette);
        control->setAutoFillBackground(true);
    }
}

// The design's colours are the palette's or chosen to stand out from it: when the application's
// palette changes, as when the desktop switches between light and dark, they are worked out
// again.
bool TForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange) {
        for (QWidget* control : findChildren<QWidget*>()) {
            ApplyDesign(control);
        }
        ApplyDesign(this);
    }
    return QWidget::eventFilter(watched, event);
}

void TForm::BindEvents() {
    for (QWidget* control : findChildren<QWidget*>()) {
        if (const int routine = Routine(control, "OnClick"); routine >= 0) {
            auto* button = qobject_cast<QAbstractButton*>(control);
            Q_ASSERT(button);
            connect(button, &QAbstractButton::clicked, this,
                    [this, routine, button] { Call(routine, button); });
        }
        if (const int routine = Routine(control, "OnChange"); routine >= 0) {
            auto* list = qobject_cast<QComboBox*>(control);
            Q_ASSERT(list);
            connect(list, &QComboBox::currentIndexChanged, this,
                    [this, routine, list] { Call(routine, list); });
        }
    }
}

// A routine takes the control that raised its event.
int TForm::Routine(const QObject* control, const char* event) const {
    const QString name = control->property(event).toString();
    if (name.isEmpty()) {
        return -1;
    }
    const int routine = metaObject()->indexOfMethod(qPrintable(name + "(QObject*)"));
    if (routine < 0) {
        qFatal("The layout binds %s of %s to %s, which the form does not have", event,
               qPrintable(control->objectName()), qPrintable(name));
    }
    return routine;
}

// Only this program's frames lie between here and the routine, so an error it raises stops here
// and never unwinds through the toolkit, whose libraries are built without exception support.
void TForm::Call(int routine, QObject* sender) {
    void* arguments[] = {nullptr, &sender};
    try {
        qt_metacall(QMetaObject::InvokeMetaMethod, routine, arguments);
    } catch (const std::exception& error) {
        ReportError(error);
    }
}
