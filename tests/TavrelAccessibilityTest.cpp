/*
 * Drives the serial line window on simulated hardware and checks the names, descriptions and
 * change events that Qt's accessibility layer gives for it. A handler installed once appends every
 * event to one global list, and looking at the announcements empties that list, so a check covers
 * only what came since the last look. Before each test the simulated UART is reset, a new window
 * is shown and its first port is chosen. What a control says when asked and what was announced are
 * compared separately, as either could go wrong alone.
 */
#include "ErrorBox.h"
#include "SimulatedTty.h"
#include "SimulatedUart.h"
#include "linecontrol/Messages.h"
#include "linecontrol/PortRefusal.h"
#include "window/Colors.h"
#include "window/Tavrel.h"

#include <QAccessible>
#include <QElapsedTimer>
#include <QPushButton>

// What a screen reader learns of the window, through the accessibility bridge that is live on
// the desktop: run on a real X server with the accessibility bus up (WithAccessibilityBus.sh).
namespace {

// Global because Qt takes the update handler as a plain function pointer, which cannot carry the
// test object.
QList<QPair<QObject*, QAccessible::Event>> announced;

void Announce(QAccessibleEvent* event) {
    announced << qMakePair(event->object(), event->type());
}

QString Read(QObject* object, QAccessible::Text text) {
    return QAccessible::queryAccessibleInterface(object)->text(text);
}

} // namespace

class TavrelAccessibilityTest : public QObject {
    Q_OBJECT

    SimulatedUart uart;
    SimulatedTty tty;
    ListedPorts fourPorts{ListPorts({})};
    std::unique_ptr<TCOMTavrelForm> form;

    // Description changes announced since the last look.
    QList<QObject*> DescriptionsAnnounced() {
        QList<QObject*> objects;
        // The exchange empties the list, so a call whose result is ignored serves to discard what
        // came before. A control appears once for each event, so a double announcement shows up as
        // a longer list.
        for (const auto& [object, event] : std::exchange(announced, {})) {
            if (event == QAccessible::DescriptionChanged) {
                objects << object;
            }
        }
        return objects;
    }

  public:
    // QTEST_MAIN calls this before it creates the application object.
    static void initMain() { PrepareScaling(); }

  private slots:
    void initTestCase() {
        QTRY_VERIFY_WITH_TIMEOUT(QAccessible::isActive(), 10000);
        QAccessible::installUpdateHandler(Announce);
    }

    void init() {
        uart = SimulatedUart();
        UsePorts(uart);
        // The new window is built before the assignment destroys the previous test's one; the
        // clearing at the end drops the events of both.
        form = std::make_unique<TCOMTavrelForm>(fourPorts, tty);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        form->ChooseCOM->setCurrentIndex(0);
        announced.clear();
    }

    void theWindowIsAFrameNamedByItsTitle() {
        QAccessibleInterface* window = QAccessible::queryAccessibleInterface(form.get());
        QCOMPARE(window->role(), QAccessible::Window);
        QCOMPARE(window->text(QAccessible::Name), "RS232 Tavrel");
    }

    void eachButtonTellsItsLine_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("TxD") << "TxDbtn";
        QTest::newRow("RTS") << "RTSbtn";
        QTest::newRow("DTR") << "DTRbtn";
    }
    void eachButtonTellsItsLine() {
        QFETCH(QString, name);
        auto* button = form->findChild<QPushButton*>(name);
        QAccessibleInterface* read = QAccessible::queryAccessibleInterface(button);
        QCOMPARE(read->role(), QAccessible::Button);
        QCOMPARE(read->text(QAccessible::Name), button->text());
        // Until its first click a button claims no state at all, neither on nor off.
        QCOMPARE(read->text(QAccessible::Description), QString());

        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(read->text(QAccessible::Description), "switched on");
        QCOMPARE(DescriptionsAnnounced(), QList<QObject*>{button});

        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(read->text(QAccessible::Description), "switched off");
        QCOMPARE(DescriptionsAnnounced(), QList<QObject*>{button});
        for (QPushButton* other : {form->TxDbtn, form->RTSbtn, form->DTRbtn}) {
            if (other != button) {
                QCOMPARE(Read(other, QAccessible::Description), QString());
            }
        }
    }

    // Each lamp says its line and its state; a line that toggles fast is told at most four
    // times a second, and last as it ends.
    void eachLampTellsItsLineWithoutAFlood() {
        QCOMPARE(Read(form->DSRlamp, QAccessible::Name), "DSR");
        QCOMPARE(Read(form->DSRlamp, QAccessible::Description), "not read");
        QTest::mouseClick(form->WatchInputs, Qt::LeftButton);
        QTRY_COMPARE(Read(form->DSRlamp, QAccessible::Description), "off");
        DescriptionsAnnounced();
        QElapsedTimer toggling;
        toggling.start();
        for (const std::uint8_t msr : {0x20, 0x00, 0x20, 0x00, 0x20, 0x00, 0x20}) {
            uart.Poke(0x3FE, msr);
            // Waiting for the caption makes sure each change was really seen; otherwise the next
            // value could overwrite it between two reads of the register.
            QTRY_COMPARE(form->DSRlamp->text(), msr ? "● DSR" : "○ DSR");
        }
        QTRY_COMPARE(Read(form->DSRlamp, QAccessible::Description), "on");
        const QList<QObject*> told = DescriptionsAnnounced();
        QVERIFY(std::all_of(told.begin(), told.end(),
                            [this](QObject* object) { return object == form->DSRlamp; }));
        // Whole quarters of a second, plus one for the change told at once: 600 ms allows 600 /
        // 250 + 1 = 3 announcements for the seven changes.
        QVERIFY2(told.size() <= toggling.elapsed() / 250 + 1,
                 qPrintable(
                     QStringLiteral("%1 told in %2 ms").arg(told.size()).arg(toggling.elapsed())));
    }

    void aRefusedClickChangesNeitherColourNorAnnouncement() {
        QTest::mouseClick(form->RTSbtn, Qt::LeftButton);
        DescriptionsAnnounced();
        PortRefusal refusal{BrokerEndedMessage()};
        UsePorts(refusal);

        BoxSeen box;
        // Set up before the click, so that the box is caught whenever it opens.
        CloseErrorBoxWhenShown(box);
        QTest::mouseClick(form->RTSbtn, Qt::LeftButton);
        QTRY_VERIFY(!box.title.isNull());
        QTRY_VERIFY(!QApplication::activeModalWidget());
        QCOMPARE(Read(form->RTSbtn, QAccessible::Description), "switched on");
        QCOMPARE(FontColor(form->RTSbtn), clRed);
        QCOMPARE(DescriptionsAnnounced(), QList<QObject*>{});
    }
};

QTEST_MAIN(TavrelAccessibilityTest)
#include "TavrelAccessibilityTest.moc"
