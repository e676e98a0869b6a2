#include "window/Tavrel.h"
#include "ConfigHome.h"
#include "ErrorBox.h"
#include "KeeperInProcess.h"
#include "ScriptedServer.h"
#include "SimulatedTty.h"
#include "SimulatedUart.h"
#include "discovery/FoundPorts.h"
#include "linecontrol/Messages.h"
#include "linecontrol/PortRefusal.h"
#include "routes/driver/DeviceLines.h"
#include "routes/registers/RegisterLines.h"
#include "window/Colors.h"
#include "window/ErrorReport.h"
#include "window/LineJobs.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPainter>
#include <QProxyStyle>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardItemModel>
#include <QStyle>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

#include <condition_variable>
#include <future>
#include <mutex>
#include <sched.h>

using RS232_Tavrel::ComBase;

namespace {

// Keeps this thread, and the threads it starts, to one CPU while it lives, as on a machine that
// has no more: the toolkit sizes its pools of threads by it.
class OnOneCpu {
  public:
    explicit OnOneCpu(bool wanted) {
        if (!wanted || sched_getaffinity(0, sizeof saved_, &saved_) != 0) {
            return;
        }
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &saved_)) {
                CPU_SET(cpu, &one);
                break;
            }
        }
        restore_ = sched_setaffinity(0, sizeof one, &one) == 0;
    }
    ~OnOneCpu() {
        if (restore_) {
            sched_setaffinity(0, sizeof saved_, &saved_);
        }
    }
    OnOneCpu(const OnOneCpu&) = delete;
    OnOneCpu& operator=(const OnOneCpu&) = delete;

  private:
    cpu_set_t saved_{};
    bool restore_ = false;
};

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

// Red as the eye takes it: the hue of red, and clearly more colour than grey.
bool ReadsAsRed(const QColor& color) {
    return color.hsvHue() == 0 && color.hsvSaturation() >= 96;
}

// The least contrast between a button's caption, drawn in its font colour, and the face the
// style drew behind it, row by row, as the button shows now; 0 where no caption shows.
double DrawnContrast(QPushButton* button) {
    const QImage image = button->grab().toImage();
    const QColor caption =
        FontColor(button, button->isActiveWindow() ? QPalette::Active : QPalette::Inactive);
    double least = 21;
    int captionPixels = 0;
    for (int y = 0; y < image.height(); ++y) {
        QMap<QRgb, int> counts;
        int inRow = 0;
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            pixel == caption ? ++inRow : ++counts[pixel.rgb()];
        }
        if (inRow == 0) {
            continue;
        }
        captionPixels += inRow;
        const QRgb face = std::max_element(counts.begin(), counts.end()).key();
        least = std::min(least, ContrastRatio(caption, QColor(face)));
    }
    return captionPixels > 20 ? least : 0;
}

// The same at rest, focused and so the default, under the mouse, and pressed.
QMap<QString, double> DrawnContrasts(QPushButton* button, QWidget* elsewhere) {
    QMap<QString, double> contrasts;
    elsewhere->setFocus();
    contrasts["at rest"] = DrawnContrast(button);
    button->setFocus();
    contrasts["focused"] = DrawnContrast(button);
    elsewhere->setFocus();
    button->setAttribute(Qt::WA_UnderMouse, true);
    contrasts["under the mouse"] = DrawnContrast(button);
    button->setAttribute(Qt::WA_UnderMouse, false);
    button->setDown(true);
    contrasts["pressed"] = DrawnContrast(button);
    button->setDown(false);
    return contrasts;
}

// A machine whose two legacy ports are joined by a two-port card in I/O space and a
// memory-mapped one between them.
std::vector<PortItem> MachineWithCards() {
    return ListPorts({{"ttyS0", 0x3F8, 0, 4, 4, 0, false, "/dev/ttyS0"},
                      {"ttyS1", 0x2F8, 0, 4, 3, 0, false, "/dev/ttyS1"},
                      {"ttyS4", 0xE0C0, 0, 4, 16, 0, false, "/dev/ttyS4"},
                      {"ttyS5", 0, 2, 24, 18, 0xFE030000, false, "/dev/ttyS5"},
                      {"ttyS6", 0xE0C8, 0, 4, 16, 0, false, "/dev/ttyS6"}});
}

SerialAdapter Adapter(const std::string& device) {
    return {device, "/dev/" + device, "FT232R USB UART", "FTDI", "A50285BI", "", "", "ftdi_sio"};
}

// A row's tooltip as it reads once shown.
QString ShownTip(const QComboBox* list, int row) {
    const QString tip = list->itemData(row, Qt::ToolTipRole).toString();
    if (!Qt::mightBeRichText(tip)) {
        return tip;
    }
    QTextDocument shown;
    shown.setHtml(tip);
    return shown.toPlainText();
}

QString Tooltip(const QComboBox* list, const QString& item) {
    return ShownTip(list, list->findText(item));
}

// The registers behind a broker that is slow to say whether it reaches them: it says so only to
// a caller that waits for its word.
class SlowToAnswer final : public PortAccess {
  public:
    explicit SlowToAnswer(PortAccess& registers) : registers_(registers) {}
    std::uint8_t In(std::uint16_t port) override { return registers_.In(port); }
    void Out(std::uint16_t port, std::uint8_t value) override { registers_.Out(port, value); }
    std::optional<bool> Reachable(bool wait) override {
        return wait ? std::optional(true) : std::nullopt;
    }

  private:
    PortAccess& registers_;
};

// A keeper that answers only once it is let go, as one that is stopped would; each wait is
// bounded, so that a window that waits on it here fails its test rather than hangs.
class KeeperOnHold final : public KeeperLink {
  public:
    explicit KeeperOnHold(KeeperLink& keeper) : keeper_(keeper) {}
    std::optional<Reply> Ask(const KeeperProtocol::Request& request) override {
        {
            std::unique_lock lock(mutex_);
            letGo_.wait_for(lock, std::chrono::seconds(20), [this] { return !held_; });
        }
        return keeper_.Ask(request);
    }
    void Hold(bool held) {
        {
            const std::lock_guard lock(mutex_);
            held_ = held;
        }
        letGo_.notify_all();
    }

  private:
    KeeperLink& keeper_;
    std::mutex mutex_;
    std::condition_variable letGo_;
    bool held_ = false;
};

} // namespace

Q_DECLARE_METATYPE(SerialAdapter)
using Adapters = std::vector<SerialAdapter>;
Q_DECLARE_METATYPE(Adapters)

class TavrelTest : public QObject {
    Q_OBJECT

    SimulatedUart uart;
    SimulatedTty tty;
    std::unique_ptr<ListedPorts> ports;
    std::unique_ptr<TCOMTavrelForm> form;
    KeeperLink* keeper = nullptr;

    void Open(std::vector<PortItem> items) {
        form.reset();
        ports = std::make_unique<ListedPorts>(std::move(items));
        form = std::make_unique<TCOMTavrelForm>(*ports, tty, keeper);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    }

    QPushButton* Button(const QString& name) { return form->findChild<QPushButton*>(name); }

    // The driver's last call that moves a line: the lamps' first read follows an open.
    QString LastMove() const {
        for (auto call = tty.log.crbegin(); call != tty.log.crend(); ++call) {
            if (*call != "TIOCMGET 7") {
                return *call;
            }
        }
        return {};
    }

    void Choose(const QString& item) {
        form->ChooseCOM->setCurrentIndex(form->ChooseCOM->findText(item));
    }

    bool InRegisters() const { return dynamic_cast<RegisterLines*>(form->ChosenLines()); }

    // What the keeper was asked off the window's thread is answered: the buttons are back.
    void Answered() { QTRY_VERIFY(form->RTSbtn->isEnabled()); }
    void Click(QWidget* button) {
        QTest::mouseClick(button, Qt::LeftButton);
        Answered();
    }

    // Watch ticked at COM 1 with CTS on: the lit lamp reads as red and stands out from the
    // window's face at 3:1, the others, out, at 4.5:1, as the captions do.
    void LampsStandOut(bool reachable) {
        uart.Poke(0x3FE, 0x10);
        QTest::mouseClick(form->WatchInputs, Qt::LeftButton);
        QCOMPARE(form->CTSlamp->text(), "● CTS");
        const QColor face = QApplication::palette().color(QPalette::Window);
        const QColor lit = FontColor(form->CTSlamp);
        const QColor out = FontColor(form->DSRlamp);
        qInfo("lamps on the face %s: lit %s, %.2f:1; out %s, %.2f:1", qPrintable(face.name()),
              qPrintable(lit.name()), ContrastRatio(lit, face), qPrintable(out.name()),
              ContrastRatio(out, face));
        QVERIFY2(ReadsAsRed(lit), qPrintable(lit.name()));
        if (reachable) {
            QVERIFY(ContrastRatio(lit, face) >= 3);
            QVERIFY(ContrastRatio(out, face) >= 4.5);
        }
    }

  public:
    static void initMain() { PrepareScaling(); }

    QPalette testPalette;
    std::unique_ptr<UnawaitedBoxes> unawaited;

  private slots:
    // The ports servers announce are looked for once the window has shown itself, not before.
    // They join the list as announced and leave it as they go, the chosen one kept; what a
    // server says of a port is shown as written, never as markup, and never wider than a screen.
    void foundPortsJoinAndLeaveOnceTheWindowHasShown() {
        form.reset();
        ports = std::make_unique<ListedPorts>(ListPorts({}));
        form = std::make_unique<TCOMTavrelForm>(*ports, tty, keeper);
        QCoreApplication::processEvents();
        QCOMPARE(ports->browsed, 0);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        QTRY_COMPARE(ports->browsed, 1);

        const auto announced = [](std::vector<NetworkPort> found) {
            std::vector<PortItem> items = ListPorts({});
            for (PortItem& item : NetworkItems(WithFound({}, found))) {
                items.push_back(std::move(item));
            }
            return items;
        };
        const NetworkPort radio{NetworkAddress{"192.0.2.7", 3001},
                                "Bench radio",
                                true,
                                "rack1.local",
                                {{"product", "<b>Radio</b>"}}};
        const NetworkPort scope{NetworkAddress{"192.0.2.8", 3002},
                                "Scope",
                                true,
                                "rack1.local",
                                {{"serial", std::string(200, '7')}}};
        ports->Announce(announced({radio, scope}));
        QTRY_COMPARE(form->ChooseCOM->count(), 6);
        const auto shown = [this](const QString& item) { return Tooltip(form->ChooseCOM, item); };
        QVERIFY2(shown("Bench radio").contains("rack1.local:3001 · <b>Radio</b>"),
                 qPrintable(shown("Bench radio")));
        // No tooltip wider than a screen: a value too long for a line is cut, and the rest wraps.
        QVERIFY2(shown("Scope").contains(QString(47, '7') + QChar(0x2026)) &&
                     !shown("Scope").contains(QString(48, '7')),
                 qPrintable(shown("Scope")));
        QVERIFY(Qt::mightBeRichText(
            form->ChooseCOM->itemData(form->ChooseCOM->findText("Scope"), Qt::ToolTipRole)
                .toString()));
        // Marked in the list itself, to the eye and to a screen reader; this machine's not.
        const int row = form->ChooseCOM->findText("Bench radio");
        QVERIFY(!form->ChooseCOM->itemIcon(row).isNull());
        QCOMPARE(form->ChooseCOM->itemData(row, Qt::AccessibleTextRole).toString(),
                 "Bench radio, on the network");
        QVERIFY(form->ChooseCOM->itemIcon(form->ChooseCOM->findText("COM 2")).isNull());
        QVERIFY(form->ChooseCOM->itemData(1, Qt::AccessibleTextRole).isNull());
        Choose("Bench radio");
        ports->Announce(announced({scope}));
        QTRY_VERIFY(shown("Bench radio").contains("<b>Radio</b> · no longer announced"));
        QCOMPARE(form->ChooseCOM->currentText(), "Bench radio");
        QCOMPARE(form->ChooseCOM->itemText(4), "Scope");
        Choose("COM 2");
        ports->Announce(announced({}));
        QTRY_COMPARE(form->ChooseCOM->count(), 4);
        QCOMPARE(form->ChooseCOM->currentText(), "COM 2");
        QCOMPARE(ports->browsed, 1);
    }

    // A twin announced beside the chosen port, however alike, never takes its place: the chosen
    // row keeps its address, its tooltip and its lines agree, and each row says where it is
    // while both are there; one announced as "COM 1" is never taken for the machine's own.
    void aTwinNeverTakesTheChosenPortsPlace() {
        form.reset();
        ports = std::make_unique<ListedPorts>(ListPorts({}));
        form = std::make_unique<TCOMTavrelForm>(*ports, tty, keeper);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        QTRY_COMPARE(ports->browsed, 1);
        FoundPorts found;
        const auto announce = [&] {
            std::vector<PortItem> items = ListPorts({});
            for (PortItem& item : NetworkItems(WithFound({}, found.Ports()))) {
                items.push_back(std::move(item));
            }
            ports->Announce(items);
        };
        const Announcement genuine{
            "Lab radio", "rack1.local", "192.0.2.7", 3001, {"gensiostack=telnet(rfc2217),tcp"}};
        const Announcement twin{
            "Lab radio\x01", "evil.local", "192.0.2.66", 4001, {"gensiostack=telnet(rfc2217),tcp"}};
        const Announcement local{
            "COM 1", "evil.local", "192.0.2.66", 4002, {"gensiostack=telnet(rfc2217),tcp"}};
        found.Announced(genuine);
        announce();
        QTRY_COMPARE(form->ChooseCOM->count(), 5);
        Choose("Lab radio");
        QCOMPARE(form->ChosenLines()->Port(), "rfc2217://192.0.2.7:3001");
        found.Announced(twin);
        found.Announced(local);
        announce();
        QTRY_COMPARE(form->ChooseCOM->count(), 7);
        QCOMPARE(form->ChooseCOM->currentText(), "Lab radio · rack1.local:3001");
        QVERIFY(
            ShownTip(form->ChooseCOM, form->ChooseCOM->currentIndex()).contains("192.0.2.7:3001"));
        QCOMPARE(form->ChosenLines()->Port(), "rfc2217://192.0.2.7:3001");
        found.Gone(twin.name);
        announce();
        QTRY_COMPARE(form->ChooseCOM->count(), 6);
        QCOMPARE(form->ChooseCOM->currentText(), "Lab radio");
        QCOMPARE(form->ChosenLines()->Port(), "rfc2217://192.0.2.7:3001");
        Choose("COM 1");
        announce();
        QCOMPARE(form->ChooseCOM->count(), 6);
        QCOMPARE(form->ChooseCOM->currentIndex(), 0);
        QVERIFY(InRegisters());
    }

    void initTestCase() {
        unawaited = std::make_unique<UnawaitedBoxes>();
        testPalette = QApplication::palette();
        testPalette.setColor(QPalette::WindowText, WindowTextForTest);
        QApplication::setPalette(testPalette);
    }

    void cleanup() {
        QApplication::setPalette(testPalette);
        const QStringList unawaitedBoxes = unawaited->seen;
        unawaited->seen.clear();
        QVERIFY2(unawaitedBoxes.isEmpty(),
                 qPrintable("a box no check awaited: " + unawaitedBoxes.join("; ")));
    }

    void init() {
        form.reset();
        keeper = nullptr;
        uart = SimulatedUart();
        tty = SimulatedTty();
        UsePorts(uart);
        ComBase = 0x1234;
        Open(ListPorts({}));
    }

    void startsWithNoPortAndTheButtonsDisabled() {
        QCOMPARE(ComBase, 0);
        QCOMPARE(form->ChosenLines(), nullptr);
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

    void furtherPortsFollowTheFourWithWhatTheKernelKnowsAndTheirRoute() {
        const std::vector<PortItem> items =
            ListPorts({{"ttyS0", 0x3F8, 0, 4, 4, 0, false, "/dev/ttyS0"},
                       {"ttyS4", 0xE0C0, 0, 4, 16, 0, false, "/dev/ttyS4"},
                       {"ttyS5", 0, 2, 24, 18, 0xFE030000, false, "/dev/ttyS5"}},
                      {Adapter("ttyUSB0")});
        Open(items);
        QCOMPARE(form->ChooseCOM->count(), 7);
        const auto* model = qobject_cast<QStandardItemModel*>(form->ChooseCOM->model());
        for (int row = 0; row < form->ChooseCOM->count(); ++row) {
            const PortItem& port = items[row];
            QCOMPARE(form->ChooseCOM->itemText(row), QString::fromStdString(port.text));
            QCOMPARE(ShownTip(form->ChooseCOM, row),
                     QString::fromStdString(RouteTooltip(port, RouteOf(port, true))));
            QCOMPARE(model->item(row)->isEnabled(), Selectable(port));
        }
        QCOMPARE(Tooltip(form->ChooseCOM, "COM 1"),
                 "ttyS0 · 16550A · I/O 0x3F8 · IRQ 4\nSwitched in the UART's registers: nothing "
                 "else on the port moves");
        QCOMPARE(Tooltip(form->ChooseCOM, "COM 3"),
                 "the kernel found no UART here\nSwitched in the UART's registers: nothing else "
                 "on the port moves");
        QCOMPARE(Tooltip(form->ChooseCOM, "ttyUSB0"),
                 "ttyUSB0 · FT232R USB UART · FTDI · serial number A50285BI\nSwitched through the "
                 "kernel's driver of /dev/ttyUSB0 (ftdi_sio). The first click opens it, and your "
                 "port keeper holds it open from then on. The first "
                 "open after it is plugged in raises DTR and RTS for a moment, and sets the port "
                 "up so that later opens raise neither; one while no program holds the port "
                 "resets the chip, which lowers both. Other programs then find its speed 0 until "
                 "they set theirs, which raises the lines again");
    }

    // Where the broker reaches the registers they switch every port that has them; elsewhere
    // the kernel's driver does, wherever the kernel has a device; else the click says why not.
    void eachPortTakesItsRoute_data() {
        QTest::addColumn<bool>("reachable");
        QTest::addColumn<QString>("item");
        QTest::addColumn<int>("base");
        QTest::addColumn<bool>("driver");
        QTest::newRow("COM 1, registers reachable") << true << "COM 1" << 0x3F8 << false;
        QTest::newRow("COM 1, registers locked away") << false << "COM 1" << 0x3F8 << true;
        QTest::newRow("COM 3, no UART, locked away") << false << "COM 3" << 0x3E8 << false;
        QTest::newRow("card in I/O space, reachable") << true << "ttyS4" << 0xE0C0 << false;
        QTest::newRow("card in I/O space, locked away") << false << "ttyS4" << 0xE0C0 << true;
        QTest::newRow("memory-mapped") << true << "ttyS5" << 0 << true;
        QTest::newRow("USB adapter") << true << "ttyUSB0" << 0 << true;
        QTest::newRow("USB adapter, locked away") << false << "ttyUSB0" << 0 << true;
    }
    void eachPortTakesItsRoute() {
        QFETCH(bool, reachable);
        QFETCH(QString, item);
        QFETCH(int, base);
        QFETCH(bool, driver);
        PortRefusal refusal{LockedDownMessage("integrity")};
        if (!reachable) {
            UsePorts(refusal);
        }
        Open(ListPorts({{"ttyS0", 0x3F8, 0, 4, 4, 0, false, "/dev/ttyS0"},
                        {"ttyS4", 0xE0C0, 0, 4, 16, 0, false, "/dev/ttyS4"},
                        {"ttyS5", 0, 2, 24, 18, 0xFE030000, false, "/dev/ttyS5"}},
                       {Adapter("ttyUSB0")}));
        Choose(item);
        QCOMPARE(ComBase, base);
        QCOMPARE(InRegisters(), !driver);
        QVERIFY(form->RTSbtn->isEnabled());
        QVERIFY(Tooltip(form->ChooseCOM, item)
                    .contains(driver      ? "raises DTR and RTS for a moment"
                              : reachable ? "nothing else on the port moves"
                                          : "the kernel has no device for it"));
        QCOMPARE(tty.log, QStringList());

        // Refused as ever where neither route reaches the port.
        BoxSeen box;
        if (!driver && !reachable) {
            CloseErrorBoxWhenShown(box);
        }
        QTest::mouseClick(form->RTSbtn, Qt::LeftButton);
        QCOMPARE(tty.log.filter("TIOCMBIS 7 RTS").size(), driver ? 1 : 0);
        QCOMPARE(ToText(uart.log).isEmpty(), driver || !reachable);
        if (!driver && !reachable) {
            QTRY_COMPARE(box.text, QString::fromStdString(LockedDownMessage("integrity")) + ".");
        }
        UsePorts(uart);
    }

    // Chosen before the broker has said whether it reaches the registers, COM 1 waits for its
    // word, rather than take the kernel's driver and open the device.
    void aPortChosenBeforeTheBrokerAnswersWaitsForItsWord() {
        SlowToAnswer slow(uart);
        UsePorts(slow);
        Open(ListPorts({{"ttyS0", 0x3F8, 0, 4, 4, 0, false, "/dev/ttyS0"}}));
        Choose("COM 1");
        QVERIFY(InRegisters());
        QTest::mouseClick(form->RTSbtn, Qt::LeftButton);
        QCOMPARE(ToText(uart.log), "in  03fc 08, out 03fc 0a");
        QCOMPARE(tty.log, QStringList());
        UsePorts(uart);
    }

    void aDriverPortOpensAtItsFirstClickAndPutsTheOtherLinesBackAsShown() {
        Open(ListPorts({}, {Adapter("ttyUSB0")}));
        Choose("COM 1");
        QTest::mouseClick(form->RTSbtn, Qt::LeftButton);
        QTest::mouseClick(form->TxDbtn, Qt::LeftButton);
        QTest::mouseClick(form->TxDbtn, Qt::LeftButton);
        uart.log.clear();

        Choose("ttyUSB0");
        QCOMPARE(tty.log, QStringList());
        QTest::mouseClick(form->DTRbtn, Qt::LeftButton);
        // Then the lamps' first read, now that the device is open.
        QCOMPARE(tty.log,
                 QStringList({"open /dev/ttyUSB0 O_RDWR|O_NOCTTY|O_NONBLOCK|O_CLOEXEC",
                              "tcgetattr 7", "tcsetattr 7 B0 -HUPCL raw", "tcgetattr 7",
                              "TIOCMGET 7", "TIOCMBIS 7 RTS", "TIOCMBIS 7 DTR", "TIOCMGET 7"}));
        QCOMPARE(tty.Lines(), "DTR RTS -");
        QCOMPARE(FontColor(form->DTRbtn), clRed);

        tty.log.clear();
        QTest::mouseClick(form->RTSbtn, Qt::LeftButton);
        QTest::mouseClick(form->TxDbtn, Qt::LeftButton);
        QCOMPARE(tty.log, QStringList({"TIOCMBIC 7 RTS", "TIOCSBRK 7"}));
        QCOMPARE(tty.Lines(), "DTR - break");
        QCOMPARE(ToText(uart.log), QString());

        form.reset();
        QCOMPARE(tty.log.value(tty.log.size() - 1), "close 7");
        QCOMPARE(tty.Lines(), "DTR - break");
    }

    // The port list's menu gives the chosen adapter the lines its captions show, from its next
    // plug-in on, and moves none now; a port that is no adapter has no plug-in. The tooltip says
    // an adapter's preset.
    void theListsMenuGivesTheChosenAdapterItsCaptionsLinesAtPlugIn() {
        const ConfigHome config;
        KeeperInProcess kept(tty);
        keeper = &kept;
        const SerialAdapter adapter{"ttyUSB0", "/dev/ttyUSB0", "FT232R USB UART",
                                    "FTDI",    "A50285BI",     "0403:6001",
                                    "1-2",     "ftdi_sio"};
        using Line = LineDevice::Line;
        const std::vector<AdapterPreset> presets{
            {*IdentityOf(adapter), {{Line::TxD, false}, {Line::DTR, true}}}};
        Open(ListPorts({}, {adapter}, presets));
        QVERIFY2(Tooltip(form->ChooseCOM, "ttyUSB0")
                     .startsWith("ttyUSB0 · FT232R USB UART · FTDI · serial number A50285BI · set "
                                 "at plug-in: TxD off, DTR on\n"),
                 qPrintable(Tooltip(form->ChooseCOM, "ttyUSB0")));
        auto* const menu = form->findChild<PresetMenu*>();
        QVERIFY(menu);
        QCOMPARE(form->ChooseCOM->contextMenuPolicy(), Qt::CustomContextMenu);
        Choose("COM 1");
        std::vector<QAction*> actions = menu->Refresh();
        QVERIFY(!actions.at(0)->isEnabled() && !actions.at(1)->isEnabled());

        Choose("ttyUSB0");
        Answered();
        Click(form->RTSbtn);
        const QStringList moved = tty.log;
        actions = menu->Refresh();
        QCOMPARE(actions.at(0)->text(), "Set these lines at plug-in: TxD off, RTS on, DTR off");
        QVERIFY(actions.at(0)->isEnabled() && actions.at(1)->isEnabled());
        QFile file(config.filePath("rs232tavrel/presets"));
        const auto saved = [&file] {
            file.close();
            return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
        };
        actions.at(0)->trigger();
        QTRY_VERIFY(saved().endsWith("\n0403:6001 serial A50285BI txd off rts on dtr off\n"));
        Answered();
        QCOMPARE(kept.asked["presets"], 1);
        actions.at(1)->trigger();
        QTRY_VERIFY(!saved().contains("0403:6001"));
        Answered();
        QCOMPARE(tty.log.filter(QRegularExpression("TIOCM(BIS|BIC|SET)|BRK|tcsetattr")),
                 moved.filter(QRegularExpression("TIOCM(BIS|BIC|SET)|BRK|tcsetattr")));
        form.reset();
        keeper = nullptr;
    }

    // A port that an earlier run set up opens without raising a line: the first click moves its
    // own line alone, and the other stays as it was, whatever its caption shows.
    void aPortSetUpBeforeMovesOnlyTheClickedLine() {
        cfsetospeed(&tty.attributes, B0);
        tty.attributes.c_cflag &= ~HUPCL;
        tty.dtr = true;
        Open(ListPorts({}, {Adapter("ttyUSB0")}));
        Choose("ttyUSB0");
        QTest::mouseClick(form->RTSbtn, Qt::LeftButton);
        QCOMPARE(tty.log, QStringList({"open /dev/ttyUSB0 O_RDWR|O_NOCTTY|O_NONBLOCK|O_CLOEXEC",
                                       "tcgetattr 7", "TIOCMBIS 7 RTS", "TIOCMGET 7"}));
        QCOMPARE(tty.Lines(), "DTR RTS -");
        QCOMPARE(FontColor(form->RTSbtn), clRed);
        QVERIFY(FontColor(form->DTRbtn) != clRed);
    }

    // Kept, a port is read without an open when chosen, so its captions show its lines; the
    // next window's click moves its own line alone, with one call, whatever the driver does at
    // an open.
    void aKeptPortShowsItsLinesAndMovesOnlyTheClickedOne() {
        tty.dropsAtOpen = true;
        KeeperInProcess kept(tty);
        keeper = &kept;
        Open(ListPorts({}, {Adapter("ttyUSB0")}));
        Choose("ttyUSB0");
        Answered();
        QCOMPARE(tty.log, QStringList());
        Click(form->RTSbtn);
        QCOMPARE(tty.log.mid(tty.log.size() - 3),
                 QStringList({"TIOCMGET 7", "TIOCMBIS 8 RTS", "TIOCMGET 8"}));
        QVERIFY(Tooltip(form->ChooseCOM, "ttyUSB0").contains("Kept open by your port keeper"));
        form.reset();
        QCOMPARE(tty.log.value(tty.log.size() - 1), "close 8");
        tty.log.clear();

        Open(ListPorts({}, {Adapter("ttyUSB0")}));
        QVERIFY(FontColor(form->RTSbtn) != clRed);
        Choose("ttyUSB0");
        Answered();
        QCOMPARE(tty.log, QStringList{"TIOCMGET 8"});
        QCOMPARE(FontColor(form->RTSbtn), clRed);
        QCOMPARE(form->RTSbtn->accessibleDescription(), "switched on");
        QCOMPARE(FontColor(form->DTRbtn), clBlack);
        QTest::mouseClick(form->DTRbtn, Qt::LeftButton);
        QCOMPARE(tty.log, QStringList({"TIOCMGET 8", "TIOCMBIS 8 DTR"}));
        QCOMPARE(tty.Lines(), "DTR RTS -");
        QTest::mouseClick(form->RTSbtn, Qt::LeftButton);
        QCOMPARE(tty.log.value(tty.log.size() - 1), "TIOCMBIC 8 RTS");
        QCOMPARE(FontColor(form->RTSbtn), clBlack);
        form.reset();
        keeper = nullptr;
    }

    // Held on a kept port, the line is a lease of the keeper's, switched on and off by it off the
    // window's thread; switched by another run meanwhile, it is left as that run set it, and
    // said as the button is let go of; should the keeper end while the line is held, the window
    // switches it off itself, on the descriptor it was handed, and says so.
    void aHeldLineOfAKeptPortIsTheKeepersLease() {
        KeeperInProcess kept(tty);
        keeper = &kept;
        const QString held =
            QDir(qEnvironmentVariable("XDG_CONFIG_HOME")).filePath("rs232tavrel/held-buttons");
        QDir().mkpath(QFileInfo(held).path());
        QFile file(held);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("rts /dev/ttyUSB0\n");
        file.close();
        Open(ListPorts({}, {Adapter("ttyUSB0")}));
        Choose("ttyUSB0");
        Answered();
        QVERIFY(form->RTSbtn->actions().value(0)->isChecked());
        tty.log.clear();
        QTest::mousePress(form->RTSbtn, Qt::LeftButton);
        QTRY_COMPARE(FontColor(form->RTSbtn), clRed);
        QVERIFY2(tty.log.contains("TIOCMBIS 7 RTS"), qPrintable(tty.log.join(", ")));
        QTest::mouseRelease(form->RTSbtn, Qt::LeftButton);
        QTRY_VERIFY(tty.log.contains("TIOCMBIC 7 RTS"));
        QCOMPARE(FontColor(form->RTSbtn), clBlack);

        QTest::mousePress(form->RTSbtn, Qt::LeftButton);
        QTRY_COMPARE(FontColor(form->RTSbtn), clRed);
        {
            DeviceLines other(
                "/dev/ttyUSB0", [](LineDevice::Line) { return false; }, tty, {}, &kept);
            other.Switch(LineDevice::Line::RTS, false);
            other.Switch(LineDevice::Line::RTS, true);
        }
        tty.log.clear();
        BoxSeen switched;
        CloseErrorBoxWhenShown(switched);
        QTest::mouseRelease(form->RTSbtn, Qt::LeftButton);
        QTRY_COMPARE(switched.text, QString::fromStdString(AsSentence(HoldSwitchedMessage(
                                        "/dev/ttyUSB0", LineDevice::Line::RTS))));
        QCOMPARE(tty.log, QStringList());
        QVERIFY(tty.rts);

        QCOMPARE(tty.ModemControl(7, TIOCMBIC, TIOCM_RTS), 0);
        QTest::mousePress(form->RTSbtn, Qt::LeftButton);
        QTRY_COMPARE(FontColor(form->RTSbtn), clRed);
        tty.log.clear();
        BoxSeen seen;
        CloseErrorBoxWhenShown(seen);
        kept.EndLeases();
        QTRY_COMPARE(seen.text, QString::fromStdString(AsSentence(
                                    HoldLostMessage("/dev/ttyUSB0", LineDevice::Line::RTS, true))));
        QCOMPARE(tty.log, QStringList{"TIOCMBIC 8 RTS"});
        QCOMPARE(FontColor(form->RTSbtn), clBlack);
        QTest::mouseRelease(form->RTSbtn, Qt::LeftButton);
        form.reset();
        keeper = nullptr;
        QFile::remove(held);
    }

    // A named sequence runs on the chosen port off the window's thread, one access a step as the
    // command makes them; the captions end as its steps left the lines, the panel says how late
    // it was at most, and the port's last sequence is chosen again with the port. A second run
    // meanwhile is refused with a sentence.
    void aNamedSequenceRunsOnTheChosenPort() {
        const QDir config(qEnvironmentVariable("XDG_CONFIG_HOME"));
        QVERIFY(config.mkpath("rs232tavrel"));
        QFile mine(config.filePath("rs232tavrel/sequences"));
        QVERIFY(mine.open(QIODevice::WriteOnly));
        mine.write("slow = dtr on 1s dtr off\n");
        mine.close();
        Choose("COM 1");
        QVERIFY(form->RunSequence->isEnabled());
        form->ChooseSequence->setCurrentIndex(form->ChooseSequence->findText("esp32-boot"));
        uart.log.clear();
        QTest::mouseClick(form->RunSequence, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(form->SequenceTiming->text().contains("late at most"), 30000);
        QCOMPARE(ToText(uart.log), "in  03fc 08, out 03fc 0a, in  03fc 0a, out 03fc 09, "
                                   "in  03fc 09, out 03fc 08");
        QCOMPARE(FontColor(form->RTSbtn), clBlack);
        QCOMPARE(FontColor(form->DTRbtn), clBlack);
        QVERIFY(form->ChooseCOM->isEnabled());
        Choose("COM 2");
        QCOMPARE(form->SequenceTiming->text(), QString());
        form->ChooseSequence->setCurrentIndex(form->ChooseSequence->findText("stm32-run"));
        Choose("COM 1");
        QCOMPARE(form->ChooseSequence->currentText(), "esp32-boot");

        form->ChooseSequence->setCurrentIndex(form->ChooseSequence->findText("slow"));
        QTest::mouseClick(form->RunSequence, Qt::LeftButton);
        QTRY_COMPARE(FontColor(form->DTRbtn), clRed);
        QVERIFY(!form->ChooseCOM->isEnabled());
        BoxSeen busy;
        CloseErrorBoxWhenShown(busy);
        QTest::mouseClick(form->RunSequence, Qt::LeftButton);
        QTRY_COMPARE(busy.text,
                     QString::fromStdString(AsSentence(SequenceBusyMessage("COM 1", "slow"))));
        QTRY_VERIFY_WITH_TIMEOUT(form->SequenceTiming->text().contains("late at most"), 30000);
        QCOMPARE(FontColor(form->DTRbtn), clBlack);
        QFile::remove(mine.fileName());
    }

    // RTS held on in its button's press-and-hold mode: a sequence that switches it is not run.
    void aSequenceThatWouldSwitchAHeldLineIsRefused() {
        Choose("COM 1");
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        form->RTSbtn->actions().value(0)->trigger();
        QTest::mousePress(form->RTSbtn, Qt::LeftButton);
        QCOMPARE(FontColor(form->RTSbtn), clRed);
        uart.log.clear();
        form->ChooseSequence->setCurrentIndex(form->ChooseSequence->findText("esp32-reset"));
        BoxSeen held;
        CloseErrorBoxWhenShown(held);
        form->RunSequence->click();
        QTRY_COMPARE(held.text, QString::fromStdString(AsSentence(SequenceWouldSwitchHeldMessage(
                                    "COM 1", LineDevice::Line::RTS, "esp32-reset"))));
        // Nothing of the sequence: at most the held line's own end, as the box takes the
        // window's activation.
        QVERIFY2(QStringList({"", "in  03fc 0a, out 03fc 08"}).contains(ToText(uart.log)),
                 qPrintable(ToText(uart.log)));
        QTest::mouseRelease(form->RTSbtn, Qt::LeftButton);
        form->RTSbtn->actions().value(0)->trigger();
    }

    // While the keeper is slow to answer, as one that is stopped, the window's loop runs on: the
    // choice of an adapter, its first click and a kept port's break each wait off its thread, the
    // button busy, and the caption changes once the keeper has answered.
    void aSlowKeeperNeverStallsTheWindow() {
        tty.dropsAtOpen = true;
        KeeperInProcess kept(tty);
        KeeperOnHold slow(kept);
        keeper = &slow;
        Open(ListPorts({}, {Adapter("ttyUSB0")}));
        const auto loopTurns = [] {
            bool turned = false;
            QTimer::singleShot(0, [&] { turned = true; });
            QTRY_VERIFY(turned);
        };

        slow.Hold(true);
        Choose("ttyUSB0");
        QVERIFY(!form->RTSbtn->isEnabled());
        loopTurns();
        slow.Hold(false);
        Answered();
        QCOMPARE(kept.asked["peek"], 1);

        const std::pair<QPushButton*, QString> clicks[] = {{form->RTSbtn, "TIOCMBIS 8 RTS"},
                                                           {form->TxDbtn, "TIOCSBRK 8"}};
        for (const auto& [button, move] : clicks) {
            slow.Hold(true);
            // Clicked from the keyboard: no other control takes the keys meant for it meanwhile,
            // and it has the focus back once answered.
            button->setFocus();
            QTest::keyClick(button, Qt::Key_Space);
            // The key acts at its release, once the events queued with it are seen.
            QTRY_COMPARE(button->accessibleDescription(), "busy");
            QVERIFY(FontColor(button) != clRed);
            QCOMPARE(form->focusWidget(), nullptr);
            loopTurns();
            slow.Hold(false);
            Answered();
            QCOMPARE(form->focusWidget(), button);
            QVERIFY2(tty.log.contains(move), qPrintable(tty.log.join(", ")));
            QCOMPARE(FontColor(button), clRed);
        }
        QCOMPARE(kept.asked["keep"], 1);
        QCOMPARE(kept.asked["break"], 1);
        form.reset();
        keeper = nullptr;
    }

    // An adapter pulled out while the keeper is asked to open it is closed once it has answered,
    // so that the kernel gives it back its name when it returns; its item says it is gone.
    void anAdapterPulledOutWhileTheKeeperIsAskedIsClosedOnceItAnswers() {
        KeeperInProcess kept(tty);
        KeeperOnHold slow(kept);
        keeper = &slow;
        Open(ListPorts({}, {Adapter("ttyUSB0")}));
        Choose("ttyUSB0");
        Answered();
        slow.Hold(true);
        QTest::mouseClick(form->RTSbtn, Qt::LeftButton);
        ports->Change(ListPorts({}));
        QTRY_VERIFY(
            ShownTip(form->ChooseCOM, form->ChooseCOM->currentIndex()).contains("unplugged"));
        slow.Hold(false);
        Answered();
        QCOMPARE(tty.log.value(tty.log.size() - 1), "close 8");

        BoxSeen box;
        CloseErrorBoxWhenShown(box);
        Click(form->RTSbtn);
        QTRY_COMPARE(box.text, QString::fromStdString(DeviceGoneMessage("/dev/ttyUSB0")) + ".");
        form.reset();
        keeper = nullptr;
    }

    // A network port follows the machine's own, and choosing it connects to nothing. Its first
    // click has the keeper connect, and sends one SET-CONTROL for its line alone; its lamps
    // follow the server's reports. A later window asks the server for the captions, on the
    // keeper's connection; what the server refuses is said with its host and line.
    void aNetworkPortIsSwitchedByItsServerThroughTheKeeper() {
        using namespace TelnetComPort;
        ComPortServer script;
        script.dtr = false;
        ScriptedServer server{std::ref(script)};
        int connections = 0;
        KeeperInProcess kept(tty, [&](const NetworkAddress&, auto) {
            ++connections;
            return server.Stream();
        });
        keeper = &kept;
        std::vector<PortItem> items = ListPorts({}, {Adapter("ttyUSB0")});
        const NetworkPort radio{NetworkAddress{"rack1.lab", 2001}, "Radio"};
        items.push_back(NetworkItems({radio}).front());
        Open(items);
        QCOMPARE(form->ChooseCOM->itemText(form->ChooseCOM->count() - 1), "Radio");
        QVERIFY(Tooltip(form->ChooseCOM, "Radio").contains("rfc2217://rack1.lab:2001"));
        Choose("Radio");
        // What the keeper holds of it is asked off the window's thread too.
        QTRY_VERIFY(form->RTSbtn->isEnabled());
        QCOMPARE(connections, 0);
        QCOMPARE(form->CTSlamp->text(), "CTS");

        QTest::mouseClick(form->RTSbtn, Qt::LeftButton);
        // Answered off the window's thread: busy until the server has answered.
        QCOMPARE(form->RTSbtn->accessibleDescription(), "busy");
        QVERIFY(!form->DTRbtn->isEnabled());
        QTRY_COMPARE(FontColor(form->RTSbtn), clRed);
        QVERIFY(form->DTRbtn->isEnabled());
        const std::vector<std::string> heard{Offer(), ReportInputs(), SetControl(Control::DtrOff),
                                             SetControl(Control::RtsOn)};
        QCOMPARE(server.Heard(), heard);
        QTRY_COMPARE(form->CTSlamp->text(), "● CTS");
        QCOMPARE(form->DSRlamp->text(), "● DSR");
        server.Say(Reported(0x80 | 0x08));
        QTRY_COMPARE(form->DCDlamp->text(), "● DCD");
        QCOMPARE(form->CTSlamp->text(), "○ CTS");
        QVERIFY(
            Tooltip(form->ChooseCOM, "Radio").contains("Your port keeper holds the connection"));

        form.reset();
        Open(items);
        Choose("Radio");
        QTRY_COMPARE(FontColor(form->RTSbtn), clRed);
        QCOMPARE(FontColor(form->DTRbtn), clBlack);
        QCOMPARE(form->DCDlamp->text(), "● DCD");
        QVERIFY(form->DTRbtn->isEnabled());
        script.stubborn = true;
        BoxSeen box;
        CloseErrorBoxWhenShown(box);
        const QString refused = "The serial server at rack1.lab:2001 did not turn DTR on: it "
                                "answered that the line is off. Its port may lack that line, or "
                                "its settings keep it as it is.";
        QTest::ignoreMessage(QtWarningMsg, qPrintable(refused));
        QTest::mouseClick(form->DTRbtn, Qt::LeftButton);
        QTRY_COMPARE(box.text, refused);
        QCOMPARE(FontColor(form->DTRbtn), clBlack);
        QCOMPARE(connections, 1);
        form.reset();
        keeper = nullptr;
    }

    // A network port's connection let go while the window shows it, as by release: its captions
    // go back to off, as the server may have dropped its lines, so that the next click turns its
    // line on, not off.
    void aNetworkPortLetGoShowsItsLinesOff() {
        using namespace TelnetComPort;
        ScriptedServer first{ComPortServer{}};
        ScriptedServer second{ComPortServer{}};
        int connections = 0;
        KeeperInProcess kept(tty, [&](const NetworkAddress&, auto) {
            return (connections++ == 0 ? first : second).Stream();
        });
        keeper = &kept;
        std::vector<PortItem> items = ListPorts({}, {});
        items.push_back(
            NetworkItems({NetworkPort{NetworkAddress{"rack1.lab", 2001}, "Radio"}}).front());
        Open(items);
        Choose("Radio");
        QTRY_VERIFY(form->RTSbtn->isEnabled());
        QTest::mouseClick(form->RTSbtn, Qt::LeftButton);
        QTRY_COMPARE(FontColor(form->RTSbtn), clRed);
        QVERIFY(kept.Ask(KeeperProtocol::Release{"rfc2217://rack1.lab:2001"}));
        QTRY_COMPARE(FontColor(form->RTSbtn), clBlack);
        QTest::mouseClick(form->RTSbtn, Qt::LeftButton);
        QTRY_COMPARE(FontColor(form->RTSbtn), clRed);
        QCOMPARE(second.Heard().back(), SetControl(Control::RtsOn));
        form.reset();
        keeper = nullptr;
    }

    // The faces a caption's colour is worked out against are drawn once for each look a button
    // may have: choosing a port, which shows its lines, draws none again, even once the
    // buttons' group has been disabled, as it is while a port is busy, and enabled again.
    void aCaptionsFacesAreDrawnOnceForEachLook() {
        struct Counting final : QProxyStyle {
            int drawn = 0;
            void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                             const QWidget* widget) const override {
                if (element == CE_PushButtonBevel &&
                    painter->device()->devType() == QInternal::Image) {
                    ++const_cast<Counting*>(this)->drawn;
                }
                QProxyStyle::drawControl(element, option, painter, widget);
            }
        };
        std::vector<PortItem> items = ListPorts({});
        for (const char* host : {"rack1.lab", "rack2.lab"}) {
            items.push_back(NetworkItems({NetworkPort{NetworkAddress{host, 2001}, host}}).front());
        }
        Open(items);
        auto* counting = new Counting;
        counting->setParent(form.get());
        form->RTSbtn->setStyle(counting);
        Choose("rack1.lab");
        QVERIFY(counting->drawn > 0);
        const int once = counting->drawn;
        form->DirectGroup->setEnabled(false);
        form->DirectGroup->setEnabled(true);
        Choose("rack2.lab");
        Choose("rack1.lab");
        QCOMPARE(counting->drawn, once);
    }

    // A click that comes while the lamps' look at the same port runs waits its turn, and is
    // started, and answered, once the look has been; the port is then idle again.
    void aRequestQueuedBehindALookIsStartedOnceItIsAnswered() {
        LineJobs jobs;
        RegisterLines port(0x3F8, "COM 1");
        std::promise<void> looked;
        std::shared_future<void> release = looked.get_future().share();
        bool lookAnswered = false;
        bool clickRan = false;
        bool clickAnswered = false;
        QVERIFY(jobs.RunUnlessBusy(
            &port, true, [release] { release.wait(); },
            [&](std::exception_ptr) { lookAnswered = true; }));
        jobs.Run(
            &port, [&] { clickRan = true; }, [&](std::exception_ptr) { clickAnswered = true; });
        QVERIFY(jobs.Busy(&port));
        QVERIFY(!jobs.RunUnlessBusy(
            &port, true, [] {}, [](std::exception_ptr) {}));
        looked.set_value();
        QTRY_VERIFY_WITH_TIMEOUT(clickAnswered, 30000);
        QVERIFY(lookAnswered && clickRan);
        QVERIFY(jobs.Idle(&port));
    }

    // A click on a network port whose server says nothing: the window's loop never stalls on it,
    // the button says it is busy, another port is switched meanwhile, and the box comes once the
    // server's time has passed. A click answered on the window's thread would stall it for all
    // of that time; one whose thread another port's request may take would hold the other port
    // where the machine has a single CPU.
    void aSilentServerNeverStallsTheWindow_data() {
        QTest::addColumn<bool>("oneCpu");
        QTest::newRow("on this machine") << false;
        QTest::newRow("on one CPU") << true;
    }
    void aSilentServerNeverStallsTheWindow() {
        QFETCH(bool, oneCpu);
        OnOneCpu single(oneCpu);
        ScriptedServer silent{[](const std::string&) { return std::string(); }};
        KeeperInProcess kept(tty, [&](const NetworkAddress&, auto) { return silent.Stream(); });
        keeper = &kept;
        std::vector<PortItem> items = ListPorts({}, {Adapter("ttyUSB0")});
        items.push_back(
            NetworkItems({NetworkPort{NetworkAddress{"rack1.lab", 2001}, "Radio"}}).front());
        Open(items);
        Choose("Radio");
        QTRY_VERIFY(form->RTSbtn->isEnabled());
        BoxSeen box;
        CloseErrorBoxWhenShown(box);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("did not answer within 4 s"));

        // The longest time between two turns of the window's loop.
        QElapsedTimer clock;
        clock.start();
        qint64 last = 0;
        qint64 longest = 0;
        QTimer beat;
        beat.setInterval(1);
        connect(&beat, &QTimer::timeout, [&] {
            longest = std::max(longest, clock.elapsed() - last);
            last = clock.elapsed();
        });
        beat.start();
        last = clock.elapsed();
        QTest::mouseClick(form->RTSbtn, Qt::LeftButton);
        QCOMPARE(form->RTSbtn->accessibleDescription(), "busy");
        QVERIFY(!form->DTRbtn->isEnabled());

        Choose("ttyUSB0");
        Answered();
        Click(form->DTRbtn);
        QVERIFY2(tty.log.contains("TIOCMBIS 8 DTR"), qPrintable(tty.log.join(", ")));
        QCOMPARE(FontColor(form->DTRbtn), clRed);
        // Answered while the silent server's request still waits, not after it.
        QVERIFY2(box.text.isEmpty(), "the other port's requests waited for the silent server's");

        QTRY_VERIFY_WITH_TIMEOUT(!box.text.isEmpty(), 30000);
        qInfo("the box came %lld ms after the press", static_cast<long long>(clock.elapsed()));
        beat.stop();
        qInfo("the window's loop stalled %lld ms at most while the server was silent",
              static_cast<long long>(longest));
        QVERIFY2(box.text.contains("rack1.lab:2001 did not answer within 4 s"),
                 qPrintable(box.text));
        QVERIFY(longest < 1000);
        form.reset();
        keeper = nullptr;
    }

    // A kept adapter's inputs light their lamps as soon as it is chosen, and follow the far end,
    // from the driver's news or, where it gives none, from reads ten times a second; nothing
    // but reads reaches the driver.
    void aKeptPortsLampsFollowItsInputs_data() {
        QTest::addColumn<bool>("notifies");
        QTest::newRow("the driver's news") << true;
        QTest::newRow("no news: read") << false;
    }
    void aKeptPortsLampsFollowItsInputs() {
        QFETCH(bool, notifies);
        tty.notifies = notifies;
        tty.dropsAtOpen = true;
        KeeperInProcess kept(tty);
        keeper = &kept;
        Open(ListPorts({}, {Adapter("ttyUSB0")}));
        QCOMPARE(form->CTSlamp->text(), "CTS");
        QVERIFY(!form->CTSlamp->isEnabled());
        Choose("ttyUSB0");
        Answered();
        QCOMPARE(form->DSRlamp->text(), "DSR");
        Click(form->RTSbtn);
        form.reset();
        tty.log.clear();

        tty.SetInputs(TIOCM_DSR);
        Open(ListPorts({}, {Adapter("ttyUSB0")}));
        Choose("ttyUSB0");
        Answered();
        QCOMPARE(form->DSRlamp->text(), "● DSR");
        QCOMPARE(FontColor(form->DSRlamp), clRed);
        QCOMPARE(form->CTSlamp->text(), "○ CTS");
        QVERIFY(form->CTSlamp->isEnabled());
        QVERIFY(!form->WatchInputs->isEnabled());
        QVERIFY(form->WatchInputs->isChecked());

        tty.SetInputs(TIOCM_DSR | TIOCM_CAR | TIOCM_CTS);
        QTRY_COMPARE(form->DCDlamp->text(), "● DCD");
        QCOMPARE(form->CTSlamp->text(), "● CTS");
        tty.SetInputs(TIOCM_RNG);
        QTRY_COMPARE(form->RIlamp->text(), "● RI");
        QCOMPARE(form->DSRlamp->text(), "○ DSR");
        QCOMPARE(FontColor(form->DSRlamp), FontColor(form->TxDbtn));
        QVERIFY2(std::all_of(tty.log.begin(), tty.log.end(),
                             [](const QString& call) { return call == "TIOCMGET 8"; }),
                 qPrintable(tty.log.join(", ")));
        QCOMPARE(tty.Lines(), "- RTS -");
        form.reset();
        keeper = nullptr;
    }

    // An adapter that no keeper holds is not opened for its lamps: its first click opens it.
    void anAdaptersLampsLightOnceItsFirstClickHasOpenedIt() {
        tty.SetInputs(TIOCM_CTS);
        Open(ListPorts({}, {Adapter("ttyUSB0")}));
        Choose("ttyUSB0");
        QCOMPARE(tty.log, QStringList());
        QCOMPARE(form->CTSlamp->text(), "CTS");
        QTest::mouseClick(form->DTRbtn, Qt::LeftButton);
        QCOMPARE(form->CTSlamp->text(), "● CTS");
        tty.SetInputs(0);
        QTRY_COMPARE(form->CTSlamp->text(), "○ CTS");
    }

    // A UART's Modem Status Register is read only while Watch is ticked: never at the start or
    // at choosing, and not after Watch is unticked or another port is chosen. Each read asks
    // first whether the kernel's driver has the port open.
    void aUartsInputsAreReadOnlyWhileWatchIsTicked() {
        Open(ListPorts({}));
        auto* reads = form->findChild<QTimer*>("InputReads");
        Choose("COM 2");
        QVERIFY(form->WatchInputs->isEnabled());
        QVERIFY(!form->WatchInputs->isChecked());
        QCOMPARE(ToText(uart.log), "");
        QVERIFY(!reads->isActive());

        uart.Poke(0x2FE, 0x20);
        QTest::mouseClick(form->WatchInputs, Qt::LeftButton);
        QCOMPARE(ToText(uart.log), "in  02fb 03, in  02f9 00, in  02fe 20");
        QCOMPARE(form->DSRlamp->text(), "● DSR");
        QCOMPARE(form->CTSlamp->text(), "○ CTS");
        uart.Poke(0x2FE, 0x90);
        QTRY_COMPARE(form->DCDlamp->text(), "● DCD");
        QCOMPARE(form->DSRlamp->text(), "○ DSR");
        QVERIFY(std::all_of(uart.log.begin(), uart.log.end(), [](const PortEvent& e) {
            return e.direction == PortEvent::In &&
                   (e.port == 0x2FB || e.port == 0x2F9 || e.port == 0x2FE);
        }));

        QTest::mouseClick(form->WatchInputs, Qt::LeftButton);
        QVERIFY(!reads->isActive());
        QCOMPARE(form->DCDlamp->text(), "DCD");
        QTest::mouseClick(form->WatchInputs, Qt::LeftButton);
        QVERIFY(reads->isActive());
        uart.log.clear();
        Choose("COM 1");
        QVERIFY(!reads->isActive());
        QVERIFY(!form->WatchInputs->isChecked());
        QCOMPARE(ToText(uart.log), "");
    }

    // With the kernel's driver holding the port, its Modem Status Register is not read, and the
    // box says why.
    void aUartThatTheKernelsDriverHasOpenIsNotRead() {
        Open(ListPorts({}));
        Choose("COM 1");
        uart.Poke(0x3F9, 0x05);
        BoxSeen box;
        CloseErrorBoxWhenShown(box);
        const QString said = QString::fromStdString(AsSentence(InputsWithDriverMessage("COM 1")));
        QTest::ignoreMessage(QtWarningMsg, qPrintable(said));
        QTest::mouseClick(form->WatchInputs, Qt::LeftButton);
        QTRY_VERIFY(!box.title.isNull());
        QCOMPARE(box.text, said);
        QVERIFY(!form->WatchInputs->isChecked());
        QCOMPARE(ToText(uart.log), "in  03fb 03, in  03f9 05");
        QCOMPARE(form->CTSlamp->text(), "CTS");
    }

    void adaptersComeAndGoWhileTheWindowRuns() {
        tty.failures["open"] = ENOENT;
        const std::vector<PortItem> none = ListPorts({});
        ports->Change(ListPorts({}, {Adapter("ttyUSB1")}));
        QTRY_COMPARE(form->ChooseCOM->count(), 5);
        ports->Change(ListPorts({}, {Adapter("ttyUSB1"), Adapter("ttyACM0"), Adapter("ttyUSB0")}));
        QTRY_COMPARE(form->ChooseCOM->count(), 7);
        QStringList items;
        for (int row = 0; row < form->ChooseCOM->count(); ++row) {
            items << form->ChooseCOM->itemText(row);
        }
        QCOMPARE(items, QStringList(
                            {"COM 1", "COM 2", "COM 3", "COM 4", "ttyACM0", "ttyUSB0", "ttyUSB1"}));
        QCOMPARE(form->ChooseCOM->itemData(6, Qt::SizeHintRole),
                 form->ChooseCOM->itemData(0, Qt::SizeHintRole));
        Choose("ttyUSB0");

        // Pulled out: the others leave the list, the chosen one stays and says it is gone.
        ports->Change(none);
        QTRY_COMPARE(form->ChooseCOM->count(), 5);
        QCOMPARE(form->ChooseCOM->currentText(), "ttyUSB0");
        QVERIFY(Tooltip(form->ChooseCOM, "ttyUSB0").contains("A50285BI · unplugged\n"));
        BoxSeen box;
        CloseErrorBoxWhenShown(box);
        QTest::mouseClick(form->RTSbtn, Qt::LeftButton);
        QTRY_COMPARE(box.text, QString::fromStdString(DeviceGoneMessage("/dev/ttyUSB0")) + ".");
        QCOMPARE(FontColor(form->RTSbtn), WindowTextForTest);

        // Plugged in again: it works, and its flipped state switches the line off.
        tty.failures.clear();
        ports->Change(ListPorts({}, {Adapter("ttyUSB0")}));
        QTRY_VERIFY(!Tooltip(form->ChooseCOM, "ttyUSB0").contains("unplugged"));
        QCOMPARE(form->ChooseCOM->currentText(), "ttyUSB0");
        QTest::mouseClick(form->RTSbtn, Qt::LeftButton);
        QCOMPARE(LastMove(), "TIOCMBIC 7 RTS");
        QCOMPARE(FontColor(form->RTSbtn), clBlack);
        QCOMPARE(ToText(uart.log), QString());
    }

    // What was open of the chosen adapter is closed as soon as it is pulled out, so that it can
    // take its name again. When the same adapter comes back, by its serial number or, where it
    // has none, by the USB port it is plugged into, under whatever name, it is the chosen item
    // again and its next click opens it afresh; another adapter never takes its place.
    void anAdapterThatComesBackTakesItsPlaceAgain_data() {
        QTest::addColumn<SerialAdapter>("chosen");
        QTest::addColumn<Adapters>("back");
        QTest::addColumn<bool>("clickWhileOut");
        // Whether the news of its return has come before the next click.
        QTest::addColumn<bool>("told");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("items");
        const SerialAdapter ftdi{"ttyUSB0",   "/dev/ttyUSB0", "FT232R USB UART", "FTDI", "A50285BI",
                                 "0403:6001", "1-1"};
        const SerialAdapter ch340{"ttyUSB0", "/dev/ttyUSB0", "USB Serial", "",
                                  "",        "1a86:7523",    "1-1"};
        SerialAdapter renamed = ftdi, elsewhere = ftdi, otherPort = ch340, otherSerial = ftdi;
        renamed.device = "ttyUSB1";
        renamed.node = "/dev/ttyUSB1";
        elsewhere.usbPath = "1-2";
        otherPort.usbPath = "1-2";
        otherSerial.serial = "A9KJ2UX4";
        QTest::newRow("the same, no click while out")
            << ftdi << Adapters{ftdi} << false << true << "ttyUSB0" << 5;
        QTest::newRow("the same, a click while out")
            << ftdi << Adapters{ftdi} << true << true << "ttyUSB0" << 5;
        QTest::newRow("the same, under another name")
            << ftdi << Adapters{renamed} << false << true << "ttyUSB1" << 5;
        QTest::newRow("the same, in another USB port")
            << ftdi << Adapters{elsewhere} << true << true << "ttyUSB0" << 5;
        QTest::newRow("no serial number, the same USB port")
            << ch340 << Adapters{ch340} << false << true << "ttyUSB0" << 5;
        QTest::newRow("no serial number, another USB port")
            << ch340 << Adapters{otherPort} << false << true << "" << 6;
        QTest::newRow("the same, before the news of it has come")
            << ftdi << Adapters{ftdi} << false << false << "ttyUSB0" << 5;
        QTest::newRow("another serial number")
            << ftdi << Adapters{otherSerial} << true << true << "" << 6;
        // The same serial number twice, as cheap clones have: neither is taken for it.
        QTest::newRow("two alike, that nothing tells apart")
            << ftdi << Adapters{ftdi, renamed} << false << true << "" << 7;
    }
    void anAdapterThatComesBackTakesItsPlaceAgain() {
        QFETCH(SerialAdapter, chosen);
        QFETCH(Adapters, back);
        QFETCH(bool, clickWhileOut);
        QFETCH(bool, told);
        QFETCH(QString, shown);
        QFETCH(int, items);
        Open(ListPorts({}, {chosen}));
        Choose("ttyUSB0");
        QTest::mouseClick(form->RTSbtn, Qt::LeftButton);
        QCOMPARE(LastMove(), "TIOCMBIS 7 RTS");
        tty.log.clear();

        ports->Change(ListPorts({}));
        QTRY_COMPARE(tty.log, QStringList({"close 7"}));
        QCOMPARE(form->ChooseCOM->currentText(), "ttyUSB0");
        bool on = false;
        if (clickWhileOut) {
            BoxSeen box;
            CloseErrorBoxWhenShown(box);
            QTest::mouseClick(form->RTSbtn, Qt::LeftButton);
            QTRY_COMPARE(box.text, QString::fromStdString(DeviceGoneMessage("/dev/ttyUSB0")) + ".");
            on = true;
        }

        if (told) {
            ports->Change(ListPorts({}, back));
        } else {
            ports->items = ListPorts({}, back);
        }
        const auto chosenTooltip = [&] {
            return ShownTip(form->ChooseCOM, form->ChooseCOM->currentIndex());
        };
        if (shown.isEmpty()) {
            QTRY_COMPARE(form->ChooseCOM->count(), items);
        } else if (told) {
            QTRY_VERIFY(!chosenTooltip().contains("unplugged"));
        }
        tty.log.clear();
        BoxSeen box;
        if (shown.isEmpty()) {
            // Still the adapter that is out: another one is never switched in its place.
            QCOMPARE(form->ChooseCOM->currentIndex(), items - 1);
            QVERIFY(chosenTooltip().contains("unplugged"));
            CloseErrorBoxWhenShown(box);
            QTest::mouseClick(form->RTSbtn, Qt::LeftButton);
            QTRY_COMPARE(box.text, QString::fromStdString(DeviceGoneMessage("/dev/ttyUSB0")) + ".");
            QCOMPARE(tty.log, QStringList());
            return;
        }
        QTest::mouseClick(form->RTSbtn, Qt::LeftButton);
        QCOMPARE(form->ChooseCOM->count(), items);
        QCOMPARE(form->ChooseCOM->currentText(), shown);
        QVERIFY(!chosenTooltip().contains("unplugged"));
        QCOMPARE(tty.log.value(0),
                 QStringLiteral("open /dev/%1 O_RDWR|O_NOCTTY|O_NONBLOCK|O_CLOEXEC").arg(shown));
        QCOMPARE(LastMove(), on ? "TIOCMBIS 7 RTS" : "TIOCMBIC 7 RTS");
        QCOMPARE(box.text, QString());
    }

    void aFurtherUartIsChosenAndSwitchedLikeTheFour() {
        uart = SimulatedUart({0x3F8, 0x2F8, 0x3E8, 0x2E8, 0xE0C0, 0xE0C8});
        Open(MachineWithCards());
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

        // The other card port, then the memory-mapped one, which the driver switches.
        uart.log.clear();
        QTest::keyClick(form->ChooseCOM, Qt::Key_Down);
        QCOMPARE(form->ChooseCOM->currentText(), "ttyS6");
        QCOMPARE(ComBase, 0xE0C8);
        QTest::keyClick(form->ChooseCOM, Qt::Key_Down);
        QCOMPARE(form->ChooseCOM->currentText(), "ttyS5");
        QCOMPARE(ComBase, 0);
        QVERIFY(!InRegisters());
        QCOMPARE(ToText(uart.log), QString());
        QCOMPARE(tty.log, QStringList());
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
        // Whether any caption stands out as asked from the faces drawn, which on a mid-grey
        // face none can; else the one that stands out most.
        QTest::addColumn<bool>("reachable");
        QTest::newRow("the style's own, light")
            << QApplication::style()->standardPalette() << true << true << true;
        QTest::newRow("white") << Theme(Qt::white, Qt::black) << true << true << true;
        QTest::newRow("Adwaita light, its text dark grey")
            << Theme(QColor(0xF6, 0xF5, 0xF4), QColor(0x2E, 0x34, 0x36)) << true << true << true;
        QTest::newRow("Adwaita dark")
            << Theme(QColor(0x44, 0x44, 0x44), QColor(0xEE, 0xEE, 0xEC)) << false << false << true;
        QTest::newRow("darker") << Theme(QColor(0x3F, 0x3F, 0x3F), QColor(0xEE, 0xEE, 0xEC))
                                << false << false << true;
        QTest::newRow("near black")
            << Theme(QColor(0x1E, 0x1E, 0x1E), Qt::white) << true << false << true;
        QTest::newRow("mid grey") << Theme(QColor(0x80, 0x80, 0x80), Qt::black) << false << true
                                  << true;
        QTest::newRow("dim grey") << Theme(QColor(0x60, 0x60, 0x60), Qt::white) << false << false
                                  << false;
    }
    void captionsStandOutOnEveryTheme() {
        QFETCH(QPalette, theme);
        QFETCH(bool, pureRed);
        QFETCH(bool, pureBlack);
        QFETCH(bool, reachable);
        QApplication::setPalette(theme);
        Choose("COM 1");

        // Measured on the faces the style draws; the design's own colours need not stand out
        // from the pressed face, which shows only while the button is held down.
        const auto standsOut = [&](double wanted, bool design) {
            const QMap<QString, double> contrasts = DrawnContrasts(form->RTSbtn, form->ChooseCOM);
            for (auto state = contrasts.begin(); state != contrasts.end(); ++state) {
                if (!(design && state.key() == "pressed")) {
                    QVERIFY2(state.value() >= wanted,
                             qPrintable(QStringLiteral("%1 on the face %2: %3:1")
                                            .arg(FontColor(form->RTSbtn).name(), state.key())
                                            .arg(state.value())));
                }
            }
        };
        QTest::mouseClick(form->RTSbtn, Qt::LeftButton);
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
            const QColor on = FontColor(form->RTSbtn, group);
            QVERIFY2(ReadsAsRed(on), qPrintable(on.name()));
            QCOMPARE(on == clRed, pureRed);
        }
        if (reachable) {
            standsOut(3, pureRed);
        }

        QTest::mouseClick(form->RTSbtn, Qt::LeftButton);
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
            QCOMPARE(FontColor(form->RTSbtn, group) == clBlack, pureBlack);
        }
        if (reachable) {
            standsOut(4.5, pureBlack);
        }

        LampsStandOut(reachable);
    }

    // Whatever the face, from black to white, the on colour still reads as red, never pink.
    void theOnColourReadsAsRedOnAnyFace() {
        for (int grey = 0; grey <= 255; grey += 3) {
            const QColor on = ReadableRed({QColor(grey, grey, grey)});
            QVERIFY2(ReadsAsRed(on),
                     qPrintable(QStringLiteral("%1 on grey %2").arg(on.name()).arg(grey)));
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

    // In an inactive window the captions stand out from the faces drawn there, not from the
    // active window's.
    void anInactiveWindowsCaptionsStandOutFromItsOwnFaces() {
        QPalette palette = Theme(QColor(0xEF, 0xEF, 0xEF), Qt::black);
        for (QPalette::ColorRole role : {QPalette::Button, QPalette::Window}) {
            palette.setColor(QPalette::Inactive, role, QColor(0x30, 0x30, 0x30));
        }
        for (QPalette::ColorRole role : {QPalette::ButtonText, QPalette::WindowText}) {
            palette.setColor(QPalette::Inactive, role, QColor(0xEE, 0xEE, 0xEC));
        }
        QApplication::setPalette(palette);
        Choose("COM 1");
        QTest::mouseClick(form->RTSbtn, Qt::LeftButton);
        QTest::mouseClick(form->DTRbtn, Qt::LeftButton);
        QTest::mouseClick(form->DTRbtn, Qt::LeftButton);
        QCOMPARE(FontColor(form->RTSbtn), clRed);
        QVERIFY(FontColor(form->DTRbtn) != clRed);
        QWidget other;
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        QVERIFY(ContrastRatio(FontColor(form->RTSbtn, QPalette::Inactive),
                              QColor(0x30, 0x30, 0x30)) >= 3);
        QVERIFY(DrawnContrast(form->RTSbtn) >= 3);
        QVERIFY(DrawnContrast(form->DTRbtn) >= 4.5);
    }

    // The desktop's own theme, as the platform gives it: under GTK's, in its dark variant, where
    // the focused button is the default and drawn tinted by the highlight.
    void captionsStandOutOnThePlatformTheme() {
        if (qEnvironmentVariableIsEmpty("DESKTOP_THEME_UNDER_TEST")) {
            QSKIP("run by TavrelOnlightDesktopTheme and TavrelOndarkDesktopTheme, on a real X "
                  "server with the desktop's theme");
        }
        QApplication::setPalette(QPalette());
        const QPalette palette = QApplication::palette();
        QCOMPARE(QApplication::style()->name(), qEnvironmentVariable("DESKTOP_STYLE"));
        QCOMPARE(ContrastRatio(palette.color(QPalette::Button), Qt::black) < 4.5,
                 qEnvironmentVariable("DESKTOP_THEME_UNDER_TEST") == "dark");
        Choose("COM 1");
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        for (const char* caption : {"on", "off"}) {
            QTest::mouseClick(form->RTSbtn, Qt::LeftButton);
            const bool pure =
                FontColor(form->RTSbtn) == (caption == QString("on") ? clRed : clBlack);
            const double wanted = caption == QString("on") ? 3 : 4.5;
            const QMap<QString, double> contrasts = DrawnContrasts(form->RTSbtn, form->ChooseCOM);
            for (auto state = contrasts.begin(); state != contrasts.end(); ++state) {
                qInfo("%s: %s on the face %s, %.2f:1", caption,
                      qPrintable(FontColor(form->RTSbtn).name()), qPrintable(state.key()),
                      state.value());
                QVERIFY(state.value() >= wanted || (pure && state.key() == "pressed"));
            }
        }
        LampsStandOut(true);
    }

    // A button set, from its context menu, to switch while held: its line on while the mouse
    // button or Space is held on it, and off at its release, as it loses the focus, as the window
    // loses activation, as another port is chosen, and as the window closes. Nothing else moves.
    void aHeldButtonsLineIsOnOnlyWhileHeld_data() {
        QTest::addColumn<QString>("end");
        for (const char* end : {"release", "the mouse's release", "focus lost", "deactivation",
                                "another port", "close"}) {
            QTest::newRow(end) << QString(end);
        }
    }
    void aHeldButtonsLineIsOnOnlyWhileHeld() {
        QFETCH(QString, end);
        const QString kept =
            QDir(qEnvironmentVariable("XDG_CONFIG_HOME")).filePath("rs232tavrel/held-buttons");
        QFile::remove(kept);
        Choose("COM 1");
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        QAction* const held = form->RTSbtn->actions().value(0);
        QVERIFY(held && held->isCheckable() && held->isEnabled());
        held->trigger();
        QCOMPARE(form->RTSbtn->accessibleName(), "RTS, on while held");
        uart.log.clear();
        QPushButton* const button = form->RTSbtn;
        button->setFocus(Qt::TabFocusReason);
        if (end == "the mouse's release") {
            QTest::mousePress(button, Qt::LeftButton);
        } else {
            QTest::keyPress(button, Qt::Key_Space);
            // The X server's repeats while the key is held switch nothing.
            for (int repeat = 0; repeat < 3; ++repeat) {
                QKeyEvent again(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ", true);
                QApplication::sendEvent(button, &again);
            }
        }
        QCOMPARE(ToText(uart.log), "in  03fc 08, out 03fc 0a");
        QCOMPARE(FontColor(button), clRed);
        QWidget other;
        if (end == "release") {
            QTest::keyRelease(button, Qt::Key_Space);
        } else if (end == "the mouse's release") {
            QTest::mouseRelease(button, Qt::LeftButton);
        } else if (end == "focus lost") {
            form->DTRbtn->setFocus(Qt::TabFocusReason);
        } else if (end == "deactivation") {
            other.show();
            other.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&other));
        } else if (end == "another port") {
            Choose("COM 2");
        } else {
            form.reset();
        }
        QTRY_COMPARE(ToText(uart.log), "in  03fc 08, out 03fc 0a, in  03fc 0a, out 03fc 08");
        if (form) {
            QCOMPARE(FontColor(button), clBlack);
        }
        QFile::remove(kept);
    }

    // A hold-limit that cannot be read holds no line: the box says why, and nothing moves.
    void anUnreadableHoldLimitHoldsNoLine() {
        const QDir config(qEnvironmentVariable("XDG_CONFIG_HOME"));
        QDir().mkpath(config.filePath("rs232tavrel"));
        QFile settings(config.filePath("rs232tavrel/settings"));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write("hold-limit = 2 s\n");
        settings.close();
        QFile held(config.filePath("rs232tavrel/held-buttons"));
        QVERIFY(held.open(QIODevice::WriteOnly));
        held.write("rts COM 1\n");
        held.close();
        Choose("COM 1");
        uart.log.clear();
        BoxSeen seen;
        CloseErrorBoxWhenShown(seen);
        QTest::mousePress(form->RTSbtn, Qt::LeftButton);
        QTRY_VERIFY(!seen.text.isEmpty());
        QTest::mouseRelease(form->RTSbtn, Qt::LeftButton);
        QFile::remove(settings.fileName());
        QFile::remove(held.fileName());
        QVERIFY2(seen.text.startsWith("No line was held, as hold-limit in "
                                      "~/.config/rs232tavrel/settings, \"2 s\", cannot be read"),
                 qPrintable(seen.text));
        QCOMPARE(ToText(uart.log), "");
        QVERIFY(FontColor(form->RTSbtn) != clRed);
    }

    // The mode is kept per port and line; in either mode a held key's repeats switch nothing, and
    // a toggle happens once, at the key's release.
    void aButtonsModeIsKeptAndRepeatsSwitchNothing() {
        const QString kept =
            QDir(qEnvironmentVariable("XDG_CONFIG_HOME")).filePath("rs232tavrel/held-buttons");
        QFile::remove(kept);
        Choose("COM 1");
        form->DTRbtn->actions().value(0)->trigger();
        Choose("COM 2");
        QVERIFY(!form->DTRbtn->actions().value(0)->isChecked());
        QCOMPARE(form->DTRbtn->accessibleName(), QString());
        Choose("COM 1");
        QVERIFY(form->DTRbtn->actions().value(0)->isChecked());
        QFile file(kept);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("dtr COM 1\n"));
        form->DTRbtn->actions().value(0)->trigger();
        QVERIFY(!QFile(kept).size());

        // Repeats as the X server sends them: flagged, or as a release and a press of one time,
        // which reach the window a moment apart; none of them switches anything, however long
        // one then waits (here, four times the moment a release waits for its press).
        const auto repeats = [this](Qt::Key key) {
            for (int repeat = 0; repeat < 3; ++repeat) {
                QKeyEvent again(QEvent::KeyPress, key, Qt::NoModifier, " ", true);
                QApplication::sendEvent(form->RTSbtn, &again);
                QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, " ", false);
                QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, " ", false);
                release.setTimestamp(1000 + repeat);
                press.setTimestamp(1000 + repeat);
                QApplication::sendEvent(form->RTSbtn, &release);
                QCoreApplication::processEvents();
                QApplication::sendEvent(form->RTSbtn, &press);
            }
            QTest::qWait(100);
        };
        for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return}) {
            uart.log.clear();
            form->RTSbtn->setFocus(Qt::TabFocusReason);
            QTest::keyPress(form->RTSbtn, key);
            repeats(key);
            QCOMPARE(ToText(uart.log), "");
            QTest::keyRelease(form->RTSbtn, key);
            QTRY_VERIFY(!uart.log.empty());
            QCOMPARE(ToText(uart.log), key == Qt::Key_Space ? "in  03fc 08, out 03fc 0a"
                                                            : "in  03fc 0a, out 03fc 08");
        }
        QFile::remove(kept);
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
        QTRY_COMPARE(ToText(uart.log), "in  03fc 08, out 03fc 0a");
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
        // The same sentence goes to the program's output too.
        QTest::ignoreMessage(QtWarningMsg, qPrintable(QString::fromStdString(message) + "."));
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

    // The box waits until the click's routine has returned, as the platform's report does: the
    // routine is not held open, nor entered again, while the box is up.
    void theBoxComesOnceTheClickHasReturned() {
        PortRefusal refusal{BrokerEndedMessage()};
        UsePorts(refusal);
        Choose("COM 1");
        bool returned = false;
        std::optional<bool> returnedWhenShown;
        const AwaitingBox awaiting;
        // After the form's own binding, so it runs once the routine has returned.
        connect(form->RTSbtn, &QAbstractButton::clicked, this, [&] { returned = true; });
        QTimer poll;
        connect(&poll, &QTimer::timeout, this, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                returnedWhenShown = returned;
                QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
            }
        });
        poll.start(10);
        QTest::mouseClick(form->RTSbtn, Qt::LeftButton);
        QTRY_VERIFY(returnedWhenShown.has_value());
        QVERIFY(*returnedWhenShown);
        UsePorts(uart);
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
