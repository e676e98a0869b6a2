// The yardstick for start-up: a bare Qt window holding the same widgets as the program's, at the
// same places and in the same fonts, built by hand, with no port access, no layout file and no
// glue.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle("RS232 Tavrel");
    window.setFixedSize(457, 125);
    window.move(254, 199);
    QFont windowFont("MS Sans Serif");
    windowFont.setPointSize(8);
    window.setFont(windowFont);
    const auto font = [](int points) {
        QFont control("Courier New");
        control.setBold(true);
        control.setPointSize(points);
        return control;
    };

    auto* ports = new QGroupBox("Select port", &window);
    ports->setGeometry(8, 0, 177, 65);
    auto* list = new QComboBox(ports);
    list->setGeometry(16, 24, 145, 31);
    list->setFont(font(12));
    list->addItems({"COM 1", "COM 2", "COM 3", "COM 4"});
    list->setCurrentIndex(-1);

    auto* output = new QGroupBox("Direct output", &window);
    output->setGeometry(192, 0, 257, 65);
    int left = 8;
    for (const char* caption : {"TxD", "RTS", "DTR"}) {
        auto* button = new QPushButton(caption, output);
        button->setGeometry(left, 24, 75, 33);
        button->setFont(font(12));
        button->setEnabled(false);
        left += 80;
    }

    auto* inputs = new QGroupBox("Input lines", &window);
    inputs->setGeometry(8, 68, 441, 49);
    auto* watch = new QCheckBox("Watch", inputs);
    watch->setGeometry(8, 20, 89, 23);
    watch->setToolTip("Reads CTS, DSR, DCD and RI of the chosen port while ticked");
    watch->setEnabled(false);
    left = 112;
    for (const char* name : {"CTS", "DSR", "DCD", "RI"}) {
        auto* lamp = new QLabel(name, inputs);
        lamp->setGeometry(left, 20, 77, 23);
        lamp->setFont(font(10));
        lamp->setEnabled(false);
        left += 82;
    }
    window.show();
    return application.exec();
}
