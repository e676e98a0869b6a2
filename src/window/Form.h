#pragma once

#include <QWidget>

// For the program's start, before the QApplication exists: Qt's own scale factor is rounded down
// to a whole number, so the rest of the screen's resolution shows in the logical DPI, which the
// forms scale by.
void PrepareScaling();

// The toolkit's side of a form laid out in a Designer file the way this program's window is
// designed: pixels at the design's PixelsPerInch, colours by name that follow the desktop's
// palette, a fixed-size border, routines bound to events by name (OnCreate, OnClick,
// OnChange), and a window that assistive technology knows by its title.
class TForm : public QWidget {
    Q_OBJECT

  public:
    explicit TForm(QWidget* parent = nullptr);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

    // For the derived form's constructor, once its layout is built: scales it to the screen,
    // binds its routines to their events, then runs its OnCreate routine.
    void Loaded();

  private:
    void ScaleToScreen();
    void ApplyDesign(QWidget* control);
    void BindEvents();
    int Routine(const QObject* control, const char* event) const;
    void Call(int routine, QObject* sender);
};
