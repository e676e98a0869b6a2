#include "Tavrel.h"
#include "Colors.h"
#include "ErrorBox.h"
#include "ErrorReport.h"
#include "PortRefusal.h"
#include "Refusals.h"
#include "SimulatedUart.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStyle>
#include <QTest>
#include <QTimer>

using RS232_Tavrel::ComBase;

namespace {

// A window text colour other than black, so that "back to black" and "back to the window text
// colour" cannot be mistaken for each other.
const QColor WindowTextForTest{0x20, 0x40, 0x80};

int PixelsOf(QWidget* control, const QColor& color) {
    const QImage image = control->grab().toImage();
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            count += image.pixelColor(x, y) == color;
        }
    }
    return count;
}

// A desktop theme, as far as the buttons see it.
QPalette Theme(const QColor& face, const QColor& text) {
    QPalette palette = QApplication::style()->standardPalette();
    for (QPalette::ColorRole role : {QPalette::Button, QPalette::Window}) {
        palette.setColor(role, face);
    }
    for (QPalette::ColorRole role : {QPalette::ButtonText, QPalette::WindowText}) {
        palette.setColor(role, text);
    }
    return palette;
}

// Red as the eye takes it: the hue of red, and more colour than grey.
bool ReadsAsRed(const QColor& color) {
    return color.hsvHue() == 0 && color.hsvSaturation() >= 128;
}

// A machine whose two legacy ports are joined by a two-port card in I/O space and a
// memory-mapped one between them.
std::vector<PortItem> MachineWithCards() {
    return ListPorts({{"ttyS0", 0x3F8, 0, 4, 4, 0, false},
                      {"ttyS1", 0x2F8, 0, 4, 3, 0, false},
                      {"ttyS4", 0xE0C0, 0, 4, 16, 0, false},
                      {"ttyS5", 0, 2, 24, 18, 0xFE030000, false},
                      {"ttyS6", 0xE0C8, 0, 4, 16, 0, false}});
}

} // namespace

class TavrelTest : public QObject {
    Q_OBJECT

    SimulatedUart uart;
    std::unique_ptr<TCOMTavrelForm> form;

    QPushButton* Button(const QString& name) { return form->findChild<QPushButton*>(name); }

    void Choose(const QString& item) {
        form->ChooseCOM->setCurrentIndex(form->ChooseCOM->findText(item));
    }

  public:
    static void initMain() { PrepareScaling(); }

    QPalette testPalette;

  private slots:
    void initTestCase() {
        testPalette = QApplication::palette();
        testPalette.setColor(QPalette::WindowText, WindowTextForTest);
        QApplication::setPalette(testPalette);
    }

    void cleanup() { QApplication::setPalette(testPalette); }

    void init() {
        uart = SimulatedUart();
        UsePorts(uart);
        ComBase = 0x1234;
        form = std::make_unique<TCOMTavrelForm>(ListPorts({}));
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    }

    void startsWithNoPortAndTheButtonsDisabled() {
        QCOMPARE(ComBase, 0);
        QCOMPARE(form->ChooseCOM->currentIndex(), -1);
        QCOMPARE(form->ChooseCOM->currentText(), QString());
        for (QPushButton* button : {form->TxDbtn, form->RTSbtn, form->DTRbtn}) {
            QVERIFY(!button->isEnabled());
            QCOMPARE(FontColor(button), WindowTextForTest);
        }
        QCOMPARE(ToText(uart.log), QString());
    }

    void choosingAPortSetsItsBaseAndEnablesTheButtons_data() {
        QTest::addColumn<QString>("item");
        QTest::addColumn<int>("base");
        QTest::newRow("COM 1") << "COM 1" << 0x3F8;
        QTest::newRow("COM 2") << "COM 2" << 0x2F8;
        QTest::newRow("COM 3") << "COM 3" << 0x3E8;
        QTest::newRow("COM 4") << "COM 4" << 0x2E8;
    }
    void choosingAPortSetsItsBaseAndEnablesTheButtons() {
        QFETCH(QString, item);
        QFETCH(int, base);
        Choose(item);
        QCOMPARE(ComBase, base);
        for (QPushButton* button : {form->TxDbtn, form->RTSbtn, form->DTRbtn}) {
            QVERIFY(button->isEnabled());
        }
        QCOMPARE(ToText(uart.log), QString());
    }

    void theKeyboardChoosesToo() {
        form->ChooseCOM->setFocus();
        QTest::keyClick(form->ChooseCOM, Qt::Key_Down);
        QTest::keyClick(form->ChooseCOM, Qt::Key_Down);
        QCOMPARE(form->ChooseCOM->currentText(), "COM 2");
        QCOMPARE(ComBase, 0x2F8);
        QVERIFY(form->DTRbtn->isEnabled());
    }

    void furtherUartsFollowTheFourPortsWithWhatTheKernelKnows() {
        const std::vector<PortItem> ports = MachineWithCards();
        TCOMTavrelForm machine(ports);
        QCOMPARE(machine.ChooseCOM->count(), 7);
        for (int row = 0; row < machine.ChooseCOM->count(); ++row) {
            const PortItem& port = ports[row];
            QCOMPARE(machine.ChooseCOM->itemText(row), QString::fromStdString(port.text));
            QCOMPARE(machine.ChooseCOM->itemData(row, Qt::ToolTipRole).toString(),
                     QString::fromStdString(port.tooltip));
            const auto* model = qobject_cast<QStandardItemModel*>(machine.ChooseCOM->model());
            QCOMPARE(model->item(row)->isEnabled(), port.base != 0);
        }
        QCOMPARE(machine.ChooseCOM->itemText(5), "ttyS5");
        QCOMPARE(machine.ChooseCOM->itemData(2, Qt::ToolTipRole).toString(),
                 "the kernel found no UART here");
    }

    void aFurtherUartIsChosenAndSwitchedLikeTheFour() {
        uart = SimulatedUart({0x3F8, 0x2F8, 0x3E8, 0x2E8, 0xE0C0, 0xE0C8});
        form = std::make_unique<TCOMTavrelForm>(MachineWithCards());
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        form->ChooseCOM->setFocus();
        for (int item = 0; item < 5; ++item) {
            QTest::keyClick(form->ChooseCOM, Qt::Key_Down);
        }
        QCOMPARE(form->ChooseCOM->currentText(), "ttyS4");
        QCOMPARE(ComBase, 0xE0C0);
        QVERIFY(form->RTSbtn->isEnabled());

        QTest::mouseClick(form->RTSbtn, Qt::LeftButton);
        QCOMPARE(ToText(uart.log), "in  e0c4 08, out e0c4 0a");
        QCOMPARE(FontColor(form->RTSbtn), clRed);

        // The keyboard passes over the memory-mapped port, which nothing can choose.
        uart.log.clear();
        QTest::keyClick(form->ChooseCOM, Qt::Key_Down);
        QCOMPARE(form->ChooseCOM->currentText(), "ttyS6");
        QCOMPARE(ComBase, 0xE0C8);
        form->ChooseCOM->setCurrentIndex(5);
        QCOMPARE(ComBase, 0xE0C8);
        QCOMPARE(ToText(uart.log), QString());
    }

    void eachClickFlipsItsLineAndColour_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("on");
        QTest::addColumn<QString>("off");
        QTest::newRow("TxD") << "TxDbtn"
                             << "in  03fb 03, out 03fb 43"
                             << "in  03fb 43, out 03fb 03";
        QTest::newRow("RTS") << "RTSbtn"
                             << "in  03fc 08, out 03fc 0a"
                             << "in  03fc 0a, out 03fc 08";
        QTest::newRow("DTR") << "DTRbtn"
                             << "in  03fc 08, out 03fc 09"
                             << "in  03fc 09, out 03fc 08";
    }
    void eachClickFlipsItsLineAndColour() {
        QFETCH(QString, button);
        QFETCH(QString, on);
        QFETCH(QString, off);
        Choose("COM 1");
        QPushButton* control = Button(button);

        QTest::mouseClick(control, Qt::LeftButton);
        QCOMPARE(ToText(uart.log), on);
        QCOMPARE(FontColor(control), clRed);
        QVERIFY(PixelsOf(control, clRed) > 20);

        uart.log.clear();
        QTest::mouseClick(control, Qt::LeftButton);
        QCOMPARE(ToText(uart.log), off);
        QCOMPARE(FontColor(control), clBlack);
        QCOMPARE(PixelsOf(control, clRed), 0);
    }

    void captionsStandOutOnEveryTheme_data() {
        QTest::addColumn<QPalette>("theme");
        QTest::addColumn<bool>("pureRed");
        QTest::addColumn<bool>("pureBlack");
        QTest::newRow("the style's own, light")
            << QApplication::style()->standardPalette() << true << true;
        QTest::newRow("white") << Theme(Qt::white, Qt::black) << true << true;
        QTest::newRow("Adwaita dark")
            << Theme(QColor(0x44, 0x44, 0x44), QColor(0xEE, 0xEE, 0xEC)) << false << false;
        QTest::newRow("darker") << Theme(QColor(0x3F, 0x3F, 0x3F), QColor(0xEE, 0xEE, 0xEC))
                                << false << false;
        QTest::newRow("near black") << Theme(QColor(0x1E, 0x1E, 0x1E), Qt::white) << true << false;
        QTest::newRow("mid grey") << Theme(QColor(0x80, 0x80, 0x80), Qt::black) << false << true;
    }
    void captionsStandOutOnEveryTheme() {
        QFETCH(QPalette, theme);
        QFETCH(bool, pureRed);
        QFETCH(bool, pureBlack);
        QApplication::setPalette(theme);
        const QColor face = theme.color(QPalette::Button);
        Choose("COM 1");

        QTest::mouseClick(form->RTSbtn, Qt::LeftButton);
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
            const QColor on = FontColor(form->RTSbtn, group);
            QVERIFY2(ContrastRatio(on, face) >= 3, qPrintable(on.name()));
            QVERIFY2(ReadsAsRed(on), qPrintable(on.name()));
            QCOMPARE(on == clRed, pureRed);
        }
        QVERIFY(PixelsOf(form->RTSbtn, FontColor(form->RTSbtn)) > 20);

        QTest::mouseClick(form->RTSbtn, Qt::LeftButton);
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
            const QColor off = FontColor(form->RTSbtn, group);
            QVERIFY2(ContrastRatio(off, face) >= 4.5, qPrintable(off.name()));
            QCOMPARE(off, pureBlack ? clBlack : theme.color(QPalette::ButtonText));
        }
    }

    void captionsFollowThePaletteWhileTheProgramRuns() {
        Choose("COM 1");
        QTest::mouseClick(form->RTSbtn, Qt::LeftButton);
        QCOMPARE(FontColor(form->RTSbtn), clRed);

        const QPalette dark = Theme(QColor(0x44, 0x44, 0x44), QColor(0xEE, 0xEE, 0xEC));
        QApplication::setPalette(dark);
        QVERIFY(FontColor(form->RTSbtn) != clRed);
        QVERIFY(ContrastRatio(FontColor(form->RTSbtn), dark.color(QPalette::Button)) >= 3);
        QCOMPARE(FontColor(form->TxDbtn), dark.color(QPalette::WindowText));
        QCOMPARE(form->palette().color(QPalette::Window), dark.color(QPalette::Button));

        QApplication::setPalette(testPalette);
        QCOMPARE(FontColor(form->RTSbtn), clRed);
        QCOMPARE(FontColor(form->TxDbtn), WindowTextForTest);
    }

    void captionsKeepTheirColoursInAnInactiveWindow() {
        Choose("COM 1");
        QTest::mouseClick(form->RTSbtn, Qt::LeftButton);
        QTest::mouseClick(form->DTRbtn, Qt::LeftButton);
        QTest::mouseClick(form->DTRbtn, Qt::LeftButton);
        QWidget other;
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        QVERIFY(!form->isActiveWindow());
        QVERIFY(PixelsOf(form->RTSbtn, clRed) > 20);
        QCOMPARE(FontColor(form->RTSbtn, QPalette::Inactive), clRed);
        QCOMPARE(FontColor(form->DTRbtn, QPalette::Inactive), clBlack);
    }

    void returnAndEnterClickTheFocusedButtonAsSpaceDoes_data() {
        QTest::addColumn<int>("key");
        QTest::newRow("Return") << int(Qt::Key_Return);
        QTest::newRow("Enter") << int(Qt::Key_Enter);
        QTest::newRow("Space") << int(Qt::Key_Space);
    }
    void returnAndEnterClickTheFocusedButtonAsSpaceDoes() {
        QFETCH(int, key);
        Choose("COM 1");
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        form->RTSbtn->setFocus();
        QTest::keyClick(form->RTSbtn, Qt::Key(key));
        QCOMPARE(ToText(uart.log), "in  03fc 08, out 03fc 0a");
        QCOMPARE(FontColor(form->RTSbtn), clRed);
    }

    void anotherPortKeepsTheLinesAndTheNextClickGoesToIt() {
        Choose("COM 1");
        QTest::mouseClick(form->TxDbtn, Qt::LeftButton);
        uart.log.clear();

        Choose("COM 3");
        QCOMPARE(ToText(uart.log), QString());
        QCOMPARE(FontColor(form->TxDbtn), clRed);

        QTest::mouseClick(form->TxDbtn, Qt::LeftButton);
        QCOMPARE(ToText(uart.log), "in  03eb 03, out 03eb 03");
        QCOMPARE(uart.Peek(0x3FB), 0x43);
        QCOMPARE(FontColor(form->TxDbtn), clBlack);
    }

    void aRefusedClickShowsTheStopBoxAndTheWindowCarriesOn() {
        const std::string message = BrokerEndedMessage();
        PortRefusal refusal{message};
        UsePorts(refusal);
        Choose("COM 1");

        BoxSeen box;
        CloseErrorBoxWhenShown(box);
        QTest::mouseClick(form->RTSbtn, Qt::LeftButton);
        QTRY_VERIFY(!box.title.isNull());
        QTRY_VERIFY(!QApplication::activeModalWidget());
        QCOMPARE(box.title, ApplicationTitle(QCoreApplication::applicationFilePath()));
        QCOMPARE(box.text, QString::fromStdString(message) + ".");
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.buttons, QMessageBox::Ok);
        QCOMPARE(FontColor(form->RTSbtn), WindowTextForTest);

        // The refused click left its state flipped to on, so this one switches the line off.
        UsePorts(uart);
        QVERIFY(form->isVisible());
        QTest::mouseClick(form->RTSbtn, Qt::LeftButton);
        QCOMPARE(ToText(uart.log), "in  03fc 08, out 03fc 08");
        QCOMPARE(FontColor(form->RTSbtn), clBlack);
    }

    void theBoxEndsTheMessageWithAFullStop_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("text");
        QTest::newRow("letter") << "Privileged instruction"
                                << "Privileged instruction.";
        QTest::newRow("full stop") << "Done."
                                   << "Done.";
        QTest::newRow("sorts before") << "Really!"
                                      << "Really!";
        QTest::newRow("bracket") << "(see README)"
                                 << "(see README)";
        QTest::newRow("digit") << "port 2"
                               << "port 2.";
        QTest::newRow("empty") << ""
                               << "";
    }
    void theBoxEndsTheMessageWithAFullStop() {
        QFETCH(QString, message);
        QFETCH(QString, text);
        QCOMPARE(ErrorBoxText(message), text);
    }

    void theTitleIsTheExecutablesName_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("title");
        QTest::newRow("program") << "/usr/bin/RS232Tavrel"
                                 << "Rs232tavrel";
        QTest::newRow("first full stop") << "/opt/My.Tool.bin"
                                         << "My";
        QTest::newRow("one letter") << "X"
                                    << "X";
    }
    void theTitleIsTheExecutablesName() {
        QFETCH(QString, path);
        QFETCH(QString, title);
        QCOMPARE(ApplicationTitle(path), title);
    }
};

QTEST_MAIN(TavrelTest)
#include "TavrelTest.moc"
