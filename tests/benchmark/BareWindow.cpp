// The yardstick for start-up: a bare Qt window holding the same widgets as the program's,
// built by hand, with no port access, no layout file and no glue.
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QPushButton>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle("RS232 Tavrel");
    window.setFixedSize(366, 58);
    window.move(203, 159);
    QFont windowFont("MS Sans Serif");
    windowFont.setPointSize(8);
    window.setFont(windowFont);
    QFont controlFont("Courier New");
    controlFont.setBold(true);
    controlFont.setPointSize(12);

    auto* ports = new QGroupBox("Select port", &window);
    ports->setGeometry(6, 0, 142, 52);
    auto* list = new QComboBox(ports);
    list->setGeometry(13, 19, 116, 25);
    list->setFont(controlFont);
    list->addItems({"COM 1", "COM 2", "COM 3", "COM 4"});
    list->setCurrentIndex(-1);

    auto* output = new QGroupBox("Direct output", &window);
    output->setGeometry(154, 0, 206, 52);
    int left = 6;
    for (const char* caption : {"TxD", "RTS", "DTR"}) {
        auto* button = new QPushButton(caption, output);
        button->setGeometry(left, 19, 60, 26);
        button->setFont(controlFont);
        button->setEnabled(false);
        left += 64;
    }
    window.show();
    return application.exec();
}
