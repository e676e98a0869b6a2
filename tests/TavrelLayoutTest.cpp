/*
 * Compares a window's size, place, colours, fonts and control rectangles with fixed design figures
 * multiplied by one scale. The scale comes from the screen's logical resolution before the first
 * test, and the window built then is shared by the tests, so each finds it as the one before left
 * it. That makes their order matter: the check that no port is chosen has to come before the Tab
 * test, which chooses one. Lengths are compared exactly after rounding, while font heights may be
 * off by less than a pixel.
 */
#include "SimulatedTty.h"
#include "linecontrol/PortAccess.h"
#include "window/Colors.h"
#include "window/Tavrel.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QScreen>
#include <QScrollBar>
#include <QTest>

// The window against its design, drawn at 120 pixels per inch: run once at that resolution and
// once at another, where everything keeps its proportions.
class TavrelLayoutTest : public QObject {
    Q_OBJECT

    SimulatedTty tty;
    // With no UART reported by the kernel the list still holds COM 1 to COM 4, which the tests
    // count on.
    ListedPorts fourPorts{ListPorts({})};
    std::unique_ptr<TCOMTavrelForm> form;
    qreal scale = 1;

    // Rounds to the nearest pixel: at 96 dpi the scale is 0.8, so 457 becomes 365.6 and then 366.
    int Scaled(int designPixels) const { return qRound(designPixels * scale); }

    // A font's height in pixels, as drawn, is the design's in proportion, within rounding.
    void CheckFontHeight(const QWidget* control, int designPixels) const {
        // QFontInfo tells of the font really matched, not the one asked for. At scale 0.8 a design
        // height of 13 is 10.4, so 10 and 11 both pass, while 20 is exactly 16 and only 16 passes.
        const int pixels = QFontInfo(control->font()).pixelSize();
        QVERIFY2(qAbs(pixels - designPixels * scale) < 1,
                 qPrintable(QString("%1: %2 px").arg(control->objectName()).arg(pixels)));
    }

  public:
    static void initMain() { PrepareScaling(); }

  private slots:
    void initTestCase() {
        scale = QGuiApplication::primaryScreen()->logicalDotsPerInch() / 120;
        qInfo("screen at %g dpi: scale %g", scale * 120, scale);
        form = std::make_unique<TCOMTavrelForm>(fourPorts, tty);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    }

    void theWindowIsFixedAtItsDesignedPlace() {
        QCOMPARE(form->objectName(), "COMTavrelForm");
        QCOMPARE(form->windowTitle(), "RS232 Tavrel");
        // The design's 457 x 73, and the input lines' and the sequences' frames under it.
        const QSize client(Scaled(457), Scaled(177));
        QCOMPARE(form->size(), client);
        // Equal minimum and maximum sizes are what keep the user from resizing the window.
        QCOMPARE(form->minimumSize(), client);
        QCOMPARE(form->maximumSize(), client);
        QVERIFY(!(form->windowFlags() & Qt::WindowMaximizeButtonHint));
        // For a window, pos() includes the frame the window manager adds, while size() leaves it
        // out.
        QCOMPARE(form->pos(), QPoint(Scaled(254), Scaled(199)));
        QCOMPARE(form->palette().color(QPalette::Window), clBtnFace());
        QCOMPARE(form->font().family(), "MS Sans Serif");
        CheckFontHeight(form.get(), 13);
        QVERIFY(!form->font().bold());
    }

    // Each rectangle is relative to the control's parent and in design pixels, so moving a group
    // box changes its own row and none of its children's.
    void eachControlIsWhereItWasDesigned_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QRect>("designed");
        QTest::addColumn<QString>("caption");
        QTest::newRow("GroupBox1") << "GroupBox1"
                                   << "COMTavrelForm" << QRect(8, 0, 177, 65) << "Select port";
        QTest::newRow("ChooseCOM") << "ChooseCOM"
                                   << "GroupBox1" << QRect(16, 24, 145, 31) << "";
        QTest::newRow("DirectGroup")
            << "DirectGroup"
            << "COMTavrelForm" << QRect(192, 0, 257, 65) << "Direct output";
        QTest::newRow("TxDbtn") << "TxDbtn"
                                << "DirectGroup" << QRect(8, 24, 75, 33) << "TxD";
        QTest::newRow("RTSbtn") << "RTSbtn"
                                << "DirectGroup" << QRect(88, 24, 75, 33) << "RTS";
        QTest::newRow("DTRbtn") << "DTRbtn"
                                << "DirectGroup" << QRect(168, 24, 75, 33) << "DTR";
        QTest::newRow("InputGroup") << "InputGroup"
                                    << "COMTavrelForm" << QRect(8, 68, 441, 49) << "Input lines";
        QTest::newRow("WatchInputs") << "WatchInputs"
                                     << "InputGroup" << QRect(8, 20, 89, 23) << "Watch";
        // The lamps start at 112, 194, 276 and 358: each is 77 wide with a gap of 5, and the last
        // ends at 435, inside the group's 441.
        int left = 112;
        for (const char* lamp : {"CTS", "DSR", "DCD", "RI"}) {
            QTest::newRow(lamp) << QString(lamp) + "lamp"
                                << "InputGroup" << QRect(left, 20, 77, 23) << lamp;
            left += 82;
        }
        QTest::newRow("SequenceGroup") << "SequenceGroup"
                                       << "COMTavrelForm" << QRect(8, 120, 441, 49) << "Sequence";
        QTest::newRow("ChooseSequence") << "ChooseSequence"
                                        << "SequenceGroup" << QRect(8, 18, 201, 25) << "";
        QTest::newRow("RunSequence") << "RunSequence"
                                     << "SequenceGroup" << QRect(216, 16, 75, 27) << "Run";
    }
    void eachControlIsWhereItWasDesigned() {
        QFETCH(QString, name);
        QFETCH(QString, parent);
        QFETCH(QRect, designed);
        QFETCH(QString, caption);
        // The search goes through all levels below the window, so finding a control says nothing
        // of where it sits; its parent is checked separately.
        auto* control = form->findChild<QWidget*>(name);
        QVERIFY(control);
        QCOMPARE(control->parentWidget()->objectName(), parent);
        // Position and size are rounded each on its own, not the far edge: at scale 0.8 Watch has
        // x 6 and width 71, ending at 77, though its design edge of 97 would round to 78.
        QCOMPARE(control->geometry(), QRect(Scaled(designed.x()), Scaled(designed.y()),
                                            Scaled(designed.width()), Scaled(designed.height())));
        // A group box keeps its caption in "title", the buttons and lamps in "text". A combo box
        // has neither property, so the invalid value reads as an empty string, which is what the
        // lists' rows expect.
        QCOMPARE(control->property(control->inherits("QGroupBox") ? "title" : "text").toString(),
                 caption);
    }

    void theListAndButtonsUseTheControlFont() {
        for (QWidget* control : std::initializer_list<QWidget*>{form->ChooseCOM, form->TxDbtn,
                                                                form->RTSbtn, form->DTRbtn}) {
            // This is the family asked for; the one the system puts in its place is checked at the
            // end.
            QCOMPARE(control->font().family(), "Courier New");
            QVERIFY(control->font().bold());
            CheckFontHeight(control, 20);
            QCOMPARE(FontColor(control), clWindowText());
        }
        CheckFontHeight(form->GroupBox1, 13);
        // fontconfig maps the design's face to a metric-compatible one.
        QCOMPARE(QFontInfo(form->TxDbtn->font()).family(), "Liberation Mono");
    }

    void theListOffersTheFourPortsForChoiceOnly() {
        QStringList items;
        for (int i = 0; i < form->ChooseCOM->count(); ++i) {
            items << form->ChooseCOM->itemText(i);
            QCOMPARE(form->ChooseCOM->itemData(i, Qt::SizeHintRole).toSize().height(), Scaled(23));
        }
        QCOMPARE(items, QStringList({"COM 1", "COM 2", "COM 3", "COM 4"}));
        QVERIFY(!form->ChooseCOM->isEditable());
        QCOMPARE(form->ChooseCOM->currentIndex(), -1);
    }

    void aLongListKeepsTheWindowsSizeAndScrolls() {
        // More items than the screen holds at either resolution.
        std::vector<KernelUart> uarts;
        // Names run from ttyS4 to ttyS63, and bases lie 8 apart, as a UART takes eight I/O ports.
        // With the four standard ports that makes 64 items, the last at index 63.
        for (unsigned long card = 0; card < 60; ++card) {
            uarts.push_back(
                {"ttyS" + std::to_string(card + 4), 0xC000 + card * 8, 0, 4, 16, 0, false, ""});
        }
        ListedPorts cards(ListPorts(uarts));
        TCOMTavrelForm machine(cards, tty);
        machine.show();
        QVERIFY(QTest::qWaitForWindowExposed(&machine));
        QCOMPARE(machine.size(), form->size());
        QCOMPARE(machine.ChooseCOM->count(), 64);
        QCOMPARE(machine.ChooseCOM->itemData(63, Qt::SizeHintRole).toSize().height(), Scaled(23));

        machine.ChooseCOM->showPopup();
        QAbstractItemView* popup = machine.ChooseCOM->view();
        QTRY_VERIFY(popup->isVisible());
        const QRect shown(popup->window()->geometry());
        QVERIFY(machine.screen()->availableGeometry().contains(shown));
        // A scroll range above zero means that some rows are out of sight, so the popup was cut to
        // fit rather than the list shortened.
        QVERIFY(popup->verticalScrollBar()->maximum() > 0);
        machine.ChooseCOM->hidePopup();
    }

    void tabGoesFromTheListThroughTheButtonsInOrder() {
        // The buttons are disabled until a port is chosen, and Tab passes over disabled controls.
        form->ChooseCOM->setCurrentIndex(0);
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        form->ChooseCOM->setFocus();
        for (QWidget* next : {form->TxDbtn, form->RTSbtn, form->DTRbtn}) {
            // The key goes to whatever has the focus now, so each step starts from where the last
            // one ended.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), next);
        }
    }
};

QTEST_MAIN(TavrelLayoutTest)
#include "TavrelLayoutTest.moc"
