/*
 * Checks what the serial port list shows, which ports of it can be picked, which route switches
 * each one, and how network ports are read from text. The kernel's side comes from a directory
 * tree built in a temporary folder: ReadKernelUarts parses it, ListPorts turns the result into
 * items, and the tests compare those items as flat strings. The same items then go to
 * SelectableBases and ObtainPortAccess, where a fake kernel records the calls in order. Tooltips
 * are tested on items made by hand, one driver or route at a time. Network addresses and the
 * user's file of them are parsed from strings in memory.
 */
#include "linecontrol/PortList.h"
#include "FakeKernel.h"
#include "linecontrol/SerialPorts.h"
#include "settings/NetworkPortsFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sstream>

#include <sys/capability.h>

namespace {

// A /sys/class/tty as the kernel builds it: a link per device to its directory of attributes.
// Each device is written "name attribute=value ...".
QString BuildTree(const QTemporaryDir& root, const QStringList& devices, bool readable) {
    const QDir dir(root.path());
    // Made even when no device follows, so an empty list of devices still gives a class directory
    // that exists.
    dir.mkpath("class/tty");
    for (const QString& device : devices) {
        const QStringList fields = device.split(' ');
        const QString name = fields.first();
        dir.mkpath("devices/" + name);
        // The target is relative to the link's own directory: from class/tty, two steps up reach
        // the root, then devices/NAME. A path relative to the root would leave the link dangling.
        QFile::link("../../devices/" + name, dir.filePath("class/tty/" + name));
        // The first field is the name, so "tty0" alone gets a directory with no attributes in it.
        for (const QString& field : fields.mid(1)) {
            // "port=0x3F8" becomes a file called port that holds "0x3F8" and a newline, the way
            // sysfs ends its values.
            QFile file(dir.filePath("devices/" + name + "/" + field.section('=', 0, 0)));
            if (!file.open(QIODevice::WriteOnly) ||
                file.write(field.section('=', 1).toLatin1() + "\n") < 0) {
                // Aborts the whole run: with half a tree, the later comparisons would fail for
                // reasons that have nothing to do with the list.
                qFatal("cannot write the fixture");
            }
            // Taken away only after the write. The descriptor is already open, so buffered bytes
            // still reach the file when it closes at the end of the loop's body.
            if (!readable) {
                file.setPermissions({});
            }
        }
    }
    return dir.filePath("class/tty");
}

// Root reads files of any mode: for as long as this lives, the process reads as any other
// account would.
class WithoutFileOverride {
  public:
    // Clears the two capabilities from the effective set alone. They stay in the permitted set,
    // which is what lets the destructor raise them again. An account that never had them loses
    // nothing, and the call still succeeds.
    WithoutFileOverride() : saved_(cap_get_proc()) {
        cap_t reduced = cap_dup(saved_);
        // Either of these is enough to read a file of mode 0, so both have to go.
        const cap_value_t overrides[] = {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH};
        // The 2 is the length of overrides and must grow with it.
        cap_set_flag(reduced, CAP_EFFECTIVE, 2, overrides, CAP_CLEAR);
        if (cap_set_proc(reduced) != 0) {
            qFatal("cannot give up the file overrides");
        }
        cap_free(reduced);
    }
    ~WithoutFileOverride() {
        // Puts back the set as it was at construction, so that only the reads inside the object's
        // scope are restricted.
        cap_set_proc(saved_);
        cap_free(saved_);
    }
    // A copy would hold the same cap_t, and both destructors would free it.
    WithoutFileOverride(const WithoutFileOverride&) = delete;
    WithoutFileOverride& operator=(const WithoutFileOverride&) = delete;

  private:
    cap_t saved_;
};

// Flattens an item to "text | base | tooltip", so that one string comparison covers all three and
// a failure prints readably. A base of 0 means no I/O ports and shows as "-". Only the digits are
// put in upper case: 0x3F8 gives "0x3F8", not "0X3F8".
QStringList Shown(const std::vector<PortItem>& items) {
    QStringList shown;
    for (const PortItem& item : items) {
        shown << QStringLiteral("%1 | %2 | %3")
                     .arg(QString::fromStdString(item.text))
                     .arg(item.base ? "0x" + QString::number(item.base, 16).toUpper() : "-")
                     .arg(QString::fromStdString(item.tooltip));
    }
    return shown;
}

// The four ports at their customary addresses. The rows below reuse them whole, or only the first
// two through mid(0, 2) where a row gives ttyS2 and ttyS3 other values.
const QStringList LegacyPorts{"ttyS0 port=0x3F8 io_type=0 type=4 irq=4 iomem_base=0x0 console=Y",
                              "ttyS1 port=0x2F8 io_type=0 type=4 irq=3 iomem_base=0x0 console=N",
                              "ttyS2 port=0x3E8 io_type=0 type=4 irq=4 iomem_base=0x0 console=N",
                              "ttyS3 port=0x2E8 io_type=0 type=4 irq=3 iomem_base=0x0 console=N"};
// What LegacyPorts must turn into, entry for entry: type 4 reads as 16550A, and console=Y adds the
// last part to ttyS0's tooltip alone.
const QStringList LegacyItems{
    "COM 1 | 0x3F8 | ttyS0 · 16550A · I/O 0x3F8 · IRQ 4 · the kernel's console",
    "COM 2 | 0x2F8 | ttyS1 · 16550A · I/O 0x2F8 · IRQ 3",
    "COM 3 | 0x3E8 | ttyS2 · 16550A · I/O 0x3E8 · IRQ 4",
    "COM 4 | 0x2E8 | ttyS3 · 16550A · I/O 0x2E8 · IRQ 3"};
const QStringList LegacyNodes{"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2", "/dev/ttyS3"};
// Each entry starts at the port's base plus 3 and spans two ports: 0x3F8 + 3 = 0x3FB. The test
// works back from these to the base, so the hex digits carry no 0x here.
const QStringList ComRegisters{"ioperm 3fb 2", "ioperm 2fb 2", "ioperm 3eb 2", "ioperm 2eb 2"};
// The list when the kernel tells nothing: the four COM entries stay, with an empty tooltip after
// the last bar.
const QStringList FourWithoutTooltips{"COM 1 | 0x3F8 | ", "COM 2 | 0x2F8 | ", "COM 3 | 0x3E8 | ",
                                      "COM 4 | 0x2E8 | "};

// What every tooltip of a port that its first open sets up ends with.
const QString Others = ". Other programs then find its speed 0 until they set theirs, which "
                       "raises the lines again";

} // namespace

// Qt Test runs each private slot as a test, and feeds one from the slot of the same name with
// _data added. Renaming one of a pair without the other cuts the test off from its rows.
class PortListTest : public QObject {
    Q_OBJECT

  private slots:
    // Each row gives a tree and whether its files can be read, then the items, their device nodes
    // in the same order, and the middle register range of each port that has a base.
    void theListIsWhatTheKernelRegistered_data() {
        QTest::addColumn<QStringList>("devices");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<QStringList>("nodes");
        QTest::addColumn<QStringList>("registers");

        // The two extra devices must leave no trace: tty0 has no attributes at all, and ttyUSB0
        // has port 0 and type 0.
        QTest::newRow("four legacy ports")
            << (LegacyPorts + QStringList{"tty0", "ttyUSB0 port=0x0 type=0 io_type=0 irq=0"})
            << true << LegacyItems << LegacyNodes << ComRegisters;

        // These carry no console attribute, so ttyS0's tooltip must end at its IRQ: a missing file
        // counts as not being the console.
        QStringList placeholders{
            "ttyS0 port=0x3F8 io_type=0 type=4 irq=4", "ttyS1 port=0x2F8 io_type=0 type=0 irq=3",
            "ttyS2 port=0x3E8 io_type=0 type=0 irq=4", "ttyS3 port=0x2E8 io_type=0 type=0 irq=3"};
        // Adds ttyS4 to ttyS31, all with port 0 and type 0. None of them may be listed.
        for (int unused = 4; unused < 32; ++unused) {
            placeholders << QStringLiteral("ttyS%1 port=0x0 io_type=0 type=0 irq=0").arg(unused);
        }
        // A COM entry of type 0 keeps its base but gets no device node. It can still be picked,
        // and its registers are still asked for, because its base is not 0.
        QTest::newRow("legacy placeholders of type 0")
            << placeholders << true
            << QStringList{"COM 1 | 0x3F8 | ttyS0 · 16550A · I/O 0x3F8 · IRQ 4",
                           "COM 2 | 0x2F8 | ttyS1 · the kernel found no UART here",
                           "COM 3 | 0x3E8 | ttyS2 · the kernel found no UART here",
                           "COM 4 | 0x2E8 | ttyS3 · the kernel found no UART here"}
            << QStringList{"/dev/ttyS0", "", "", ""} << ComRegisters;

        // Listed in device order, not in the order of the names' characters.
        QTest::newRow("a card at ttyS4 and on")
            << (LegacyPorts.mid(0, 2) + QStringList{"ttyS2 port=0x3E8 io_type=0 type=0 irq=4",
                                                    "ttyS3 port=0x2E8 io_type=0 type=0 irq=3",
                                                    "ttyS10 port=0xD050 io_type=0 type=4 irq=0",
                                                    "ttyS4 port=0xE0C0 io_type=0 type=4 irq=16",
                                                    "ttyS5 port=0xE0C8 io_type=0 type=14 irq=16"})
            << true
            << QStringList{"COM 1 | 0x3F8 | ttyS0 · 16550A · I/O 0x3F8 · IRQ 4 · the kernel's "
                           "console",
                           "COM 2 | 0x2F8 | ttyS1 · 16550A · I/O 0x2F8 · IRQ 3",
                           "COM 3 | 0x3E8 | ttyS2 · the kernel found no UART here",
                           "COM 4 | 0x2E8 | ttyS3 · the kernel found no UART here",
                           "ttyS4 | 0xE0C0 | ttyS4 · 16550A · I/O 0xE0C0 · IRQ 16",
                           "ttyS5 | 0xE0C8 | ttyS5 · NS16550A · I/O 0xE0C8 · IRQ 16",
                           "ttyS10 | 0xD050 | ttyS10 · 16550A · I/O 0xD050 · no IRQ"}
            << QStringList{"/dev/ttyS0", "/dev/ttyS1", "",           "",
                           "/dev/ttyS4", "/dev/ttyS5", "/dev/ttyS10"}
            << ComRegisters + QStringList{"ioperm e0c3 2", "ioperm e0cb 2", "ioperm d053 2"};

        // COM 3 belongs to the address 0x3E8, not to the name ttyS2. With ttyS2 at 0xD040, COM 3
        // stays without a device or a name in its tooltip, and the card follows as an entry of its
        // own.
        QTest::newRow("a card in ttyS2's slot")
            << (LegacyPorts.mid(0, 2) + QStringList{"ttyS2 port=0xD040 io_type=0 type=4 irq=17",
                                                    "ttyS3 port=0x2E8 io_type=0 type=0 irq=3"})
            << true
            << QStringList{"COM 1 | 0x3F8 | ttyS0 · 16550A · I/O 0x3F8 · IRQ 4 · the kernel's "
                           "console",
                           "COM 2 | 0x2F8 | ttyS1 · 16550A · I/O 0x2F8 · IRQ 3",
                           "COM 3 | 0x3E8 | the kernel found no UART here",
                           "COM 4 | 0x2E8 | ttyS3 · the kernel found no UART here",
                           "ttyS2 | 0xD040 | ttyS2 · 16550A · I/O 0xD040 · IRQ 17"}
            << QStringList{"/dev/ttyS0", "/dev/ttyS1", "", "", "/dev/ttyS2"}
            << ComRegisters + QStringList{"ioperm d043 2"};

        // Listed after the UARTs in I/O space, which I/O ports reach.
        QTest::newRow("memory-mapped UARTs")
            << (LegacyPorts +
                QStringList{"ttyS4 port=0x0 io_type=2 type=24 irq=18 iomem_base=0xFE030000",
                            "ttyS5 port=0x0 io_type=3 type=0 irq=0 iomem_base=0x0",
                            "ttyS6 port=0x0 io_type=3 type=4 irq=20 iomem_base=0xFE032000",
                            "ttyS7 port=0xD060 io_type=0 type=4 irq=19"})
            << true
            << LegacyItems +
                   QStringList{"ttyS7 | 0xD060 | ttyS7 · 16550A · I/O 0xD060 · IRQ 19",
                               "ttyS4 | - | ttyS4 · XR17V35X · memory-mapped at 0xFE030000",
                               "ttyS6 | - | ttyS6 · 16550A · memory-mapped at 0xFE032000"}
            << QStringList{"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2", "/dev/ttyS3",
                           "/dev/ttyS7", "/dev/ttyS4", "/dev/ttyS6"}
            << ComRegisters + QStringList{"ioperm d063 2"};

        // A place kept with no UART in it, and registers that would run past the last port.
        QTest::newRow("no further UART")
            << (LegacyPorts + QStringList{"ttyS4 port=0xE0C0 io_type=0 type=0 irq=16",
                                          "ttyS5 port=0xFFFC io_type=0 type=4 irq=17",
                                          "ttyS6 port=0xFFF8 io_type=0 type=4 irq=17"})
            << true
            << LegacyItems + QStringList{"ttyS6 | 0xFFF8 | ttyS6 · 16550A · I/O 0xFFF8 · IRQ 17"}
            << LegacyNodes + QStringList{"/dev/ttyS6"}
            << ComRegisters + QStringList{"ioperm fffb 2"};

        // With its port file unreadable, ttyS4 has no known address and drops out, while the four
        // COM entries need nothing from the tree and remain.
        QTest::newRow("unreadable files")
            << (LegacyPorts + QStringList{"ttyS4 port=0xE0C0 io_type=0 type=4 irq=16"}) << false
            << FourWithoutTooltips << QStringList{"", "", "", ""} << ComRegisters;

        // The class directory exists here but holds no UART; withoutSysfsTheListIsTheFourPorts
        // covers the one that is missing.
        QTest::newRow("no serial device")
            << QStringList{"tty0", "ttyUSB0"} << true << FourWithoutTooltips
            << QStringList{"", "", "", ""} << ComRegisters;
    }
    // Takes each row from the tree to the list, then from the list to the kernel calls it leads
    // to.
    void theListIsWhatTheKernelRegistered() {
        QFETCH(QStringList, devices);
        QFETCH(bool, readable);
        QFETCH(QStringList, items);
        QFETCH(QStringList, nodes);
        QFETCH(QStringList, registers);
        QTemporaryDir root;
        const QString ttyClass = BuildTree(root, devices, readable);

        // Declared outside the block so that the list outlives the restricted reading.
        std::vector<PortItem> list;
        {
            // Without this, a run as root would read the files of mode 0 and the "unreadable
            // files" row would fail. The tree is built before it, and the fake kernel is used
            // after it.
            WithoutFileOverride asAnyAccount;
            list = ListPorts(ReadKernelUarts(ttyClass.toStdString()));
        }
        QCOMPARE(Shown(list), items);
        QStringList listedNodes;
        for (const PortItem& item : list) {
            listedNodes << QString::fromStdString(item.device);
            // An item can be picked if it has registers or a device. A memory-mapped UART, with
            // base 0 and a node, passes by the second.
            QCOMPARE(Selectable(item), item.base != 0 || !item.device.empty());
        }
        QCOMPARE(listedNodes, nodes);

        FakeKernel kernel;
        // Has the fake grant the port requests, so that the calls run through for each base.
        kernel.grantPorts = true;
        ObtainPortAccess(kernel, SelectableBases(list));
        // Each UART's IER, its LCR and MCR, and its MSR.
        QStringList grants;
        // Builds the three requests expected for a port, in order. "ioperm 3fb 2" gives base 0x3FB
        // - 3 = 0x3F8, hence "ioperm 3f9 1", "ioperm 3fb 2" and "ioperm 3fe 1". The rest of the
        // UART's eight ports must not be asked for.
        for (const QString& lineControl : registers) {
            const int base = lineControl.split(' ')[1].toInt(nullptr, 16) - 3;
            grants << QStringLiteral("ioperm %1 1").arg(base + 1, 0, 16) << lineControl
                   << QStringLiteral("ioperm %1 1").arg(base + 6, 0, 16);
        }
        // The whole sequence is compared, so privileges must be dropped once and after the last
        // grant. An item with base 0 must add no call.
        QCOMPARE(kernel.calls, grants + QStringList{"drop privileges"});
    }

    // After the kernel's UARTs, in device order whatever order udev gives them in, each with
    // what it says of itself; none of them has registers that I/O ports reach.
    void usbAdaptersComeLast() {
        // The adapters are given out of order: ttyUSB2 must come before ttyUSB10, which a plain
        // comparison of characters would reverse.
        const std::vector<PortItem> list =
            ListPorts({{"ttyS0", 0x3F8, 0, 4, 4, 0, false, "/dev/ttyS0"}},
                      {{"ttyUSB10", "/dev/ttyUSB10", "", "", ""},
                       {"ttyUSB2", "/dev/ttyUSB2", "CP2102 USB to UART Bridge Controller",
                        "Silicon Labs", "0001"},
                       {"ttyACM0", "/dev/ttyACM0", "Pico", "Raspberry Pi", "E6614C311B4A8B2D"}});
        // Skips the four COM entries. ttyUSB10 says nothing of itself, so its tooltip is the bare
        // name with no separators left over.
        QCOMPARE(Shown(list).mid(4),
                 QStringList({"ttyACM0 | - | ttyACM0 · Pico · Raspberry Pi · serial number "
                              "E6614C311B4A8B2D",
                              "ttyUSB2 | - | ttyUSB2 · CP2102 USB to UART Bridge Controller · "
                              "Silicon Labs · serial number 0001",
                              "ttyUSB10 | - | ttyUSB10"}));
        // Index 6 is the third adapter after the four COM entries. The node must have moved along
        // with its name in the sorting.
        QCOMPARE(list[6].device, "/dev/ttyUSB10");
        // Adapters have base 0, which must not turn into a request for ports near address 0.
        QCOMPARE(SelectableBases(list),
                 std::vector<std::uint16_t>(ComPortBases.begin(), ComPortBases.end()));
    }

    // Rows differ in three inputs: whether there is a base, whether there is a device, and whether
    // the registers are within reach.
    void eachItemSaysWhatSwitchesIt_data() {
        QTest::addColumn<int>("base");
        QTest::addColumn<QString>("device");
        QTest::addColumn<bool>("reachable");
        QTest::addColumn<int>("route");
        QTest::addColumn<QString>("said");
        const QString registers =
            "Switched in the UART's registers: nothing else on the port moves";
        const QString driver = "Switched through the kernel's driver of /dev/ttyX. The first "
                               "click opens it, and your port keeper holds it open from then on. "
                               "The first open after the machine starts raises "
                               "DTR and RTS for a moment, and sets the port up so that later "
                               "opens raise neither, nor lower them" +
                               Others;
        // Both ways are open here, and the registers win over the driver.
        QTest::newRow("registers reached")
            << 0x3F8 << "/dev/ttyX" << true << int(Route::Registers) << registers;
        QTest::newRow("registers reached, no device")
            << 0x3F8 << "" << true << int(Route::Registers) << registers;
        // The same item as in the first row: losing the registers alone moves it to the driver.
        QTest::newRow("registers locked away")
            << 0x3F8 << "/dev/ttyX" << false << int(Route::Driver) << driver;
        QTest::newRow("no device, registers locked away")
            << 0x3F8 << "" << false << int(Route::None)
            << "Nothing can switch it here: its registers are out of this program's reach, and "
               "the kernel has no device for it";
        // Reachable is true but the base is 0, so there are no registers to reach and the driver
        // is the only way.
        QTest::newRow("no registers") << 0 << "/dev/ttyX" << true << int(Route::Driver) << driver;
    }
    void eachItemSaysWhatSwitchesIt() {
        QFETCH(int, base);
        QFETCH(QString, device);
        QFETCH(bool, reachable);
        QFETCH(int, route);
        QFETCH(QString, said);
        const PortItem item{"X", static_cast<std::uint16_t>(base), "ttyX · 16550A",
                            device.toStdString()};
        QCOMPARE(int(RouteOf(item, reachable)), route);
        // The item's own tooltip comes first, on a line by itself.
        QCOMPARE(QString::fromStdString(RouteTooltip(item, Route(route))),
                 "ttyX · 16550A\n" + said);
        // With an empty tooltip the route's text stands alone, with no newline before it. Base 0
        // is passed for each row, so the wording has to follow from the route and the device, not
        // from the base.
        QCOMPARE(
            QString::fromStdString(RouteTooltip({"X", 0, "", device.toStdString()}, Route(route))),
            said);
    }

    // Once kept, no open happens, so what an open moves is beside the point.
    void aKeptPortSaysHowToLetItGo() {
        // The last field is the driver, which the text gives in brackets after the node.
        const PortItem item{"ttyUSB0", 0, "", "/dev/ttyUSB0", "FTDI/A5", "FT232R", "ftdi_sio"};
        // The third argument says that the port is already kept. It replaces the text about the
        // first click and later opens, which the ftdi_sio row below expects for a port not yet
        // kept.
        QCOMPARE(QString::fromStdString(RouteTooltip(item, Route::Driver, true)),
                 "Switched through the kernel's driver of /dev/ttyUSB0 (ftdi_sio). Kept open by "
                 "your port keeper since its first click, so no open of it moves a line any "
                 "more; rs232tavrel-line ttyUSB0 release lets it go");
    }

    // What an open moves, as each driver was measured to: the first open after the machine starts
    // or the adapter is plugged in, the later ones, and those while no program holds the port.
    void anAdaptersTooltipSaysWhatItsDriverMovesAtAnOpen_data() {
        QTest::addColumn<QString>("driver");
        QTest::addColumn<QString>("said");
        // Shared by the drivers that keep the set-up of a first open. %1 takes the driver's name,
        // and each row adds what an open does while no program holds the port.
        const QString setUp = "Switched through the kernel's driver of /dev/ttyUSB0 (%1). The "
                              "first click opens it, and your port keeper holds it open from then "
                              "on. The first open after it is plugged in "
                              "raises DTR and RTS for a moment, and sets the port up so that "
                              "later opens raise neither; one while no program holds the port ";
        QTest::newRow("CDC ACM") << "cdc_acm" << setUp.arg("cdc_acm") + "lowers DTR" + Others;
        QTest::newRow("CH340") << "ch341" << setUp.arg("ch341") + "lowers both" + Others;
        QTest::newRow("PL2303") << "pl2303" << setUp.arg("pl2303") + "lowers both" + Others;
        QTest::newRow("FTDI") << "ftdi_sio"
                              << setUp.arg("ftdi_sio") + "resets the chip, which lowers both" +
                                     Others;
        // Every open moves the lines with this driver, so the text shares neither setUp nor the
        // ending in Others.
        QTest::newRow("CP210x")
            << "cp210x"
            << "Switched through the kernel's driver of /dev/ttyUSB0 (cp210x). The first click "
               "opens it, and your port keeper holds it open from then on. Its driver cannot keep "
               "the hang-up speed that would stop it, so every "
               "open raises DTR and RTS for a moment before they are put back";
        // An empty name drops the brackets, and the wording turns to "may", since nothing is known
        // of what this driver does.
        QTest::newRow("a driver not measured")
            << ""
            << "Switched through the kernel's driver of /dev/ttyUSB0. The first click opens "
               "it, and your port keeper holds it open from then on. An open may raise DTR and RTS "
               "for a moment, until a first open has set "
               "the port up";
    }
    // The console's port keeps its speed, so every open raises both lines.
    void theConsolesPortSaysEveryOpenRaisesTheLines() {
        // The seventh value is the console flag; usbAdaptersComeLast passes false in the same
        // place and expects a tooltip without the console's part.
        const std::vector<PortItem> items =
            ListPorts({{"ttyS0", 0x3F8, 0, 4, 4, 0, true, "/dev/ttyS0"}});
        // The flag has to survive into the item, because RouteTooltip sees the item alone and not
        // the kernel's record.
        QVERIFY(items[0].console);
        QCOMPARE(QString::fromStdString(RouteTooltip(items[0], Route::Driver)),
                 "ttyS0 · 16550A · I/O 0x3F8 · IRQ 4 · the kernel's console\nSwitched through the "
                 "kernel's driver of /dev/ttyS0. The first click opens it, and your port keeper "
                 "holds it open from then on. The kernel's console "
                 "shares its speed, which the program leaves as it is: so every open raises DTR "
                 "and RTS for a moment before they are put back");
    }

    void anAdaptersTooltipSaysWhatItsDriverMovesAtAnOpen() {
        QFETCH(QString, driver);
        QFETCH(QString, said);
        // Only the driver changes from row to row, so any difference in the text comes from it.
        const PortItem item{"ttyUSB0",           0, "", "/dev/ttyUSB0", "0403:6001 at 1-1", "",
                            driver.toStdString()};
        QCOMPARE(QString::fromStdString(RouteTooltip(item, Route::Driver)), said);
    }

    void withoutSysfsTheListIsTheFourPorts() {
        // A directory that is missing must read as no UARTs, not as a failure.
        QCOMPARE(Shown(ListPorts(ReadKernelUarts("/nonexistent/class/tty"))), FourWithoutTooltips);
    }

    // Only what can name a host reaches the resolver; an address is written back as it was.
    void aNetworkPortIsNamedByItsAddress_data() {
        // An empty host marks a text that must be refused; the 0 beside it is then not compared.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::newRow("a name") << "rfc2217://rack1.lab:2001"
                                << "rack1.lab" << 2001;
        QTest::newRow("IPv4") << "rfc2217://127.0.0.1:7000"
                              << "127.0.0.1" << 7000;
        // The brackets set the address's own colons apart from the one before the port. They are
        // not part of the host, but Text() has to write them again.
        QTest::newRow("IPv6") << "rfc2217://[::1]:7000"
                              << "::1" << 7000;
        // Host and port come out as they would without TLS, so the scheme is checked only through
        // Text(), which must give back rfc2217s.
        QTest::newRow("over TLS") << "rfc2217s://rack1.lab:2001"
                                  << "rack1.lab" << 2001;
        QTest::newRow("another scheme") << "telnet://rack1:2001"
                                        << "" << 0;
        QTest::newRow("no port") << "rfc2217://rack1"
                                 << "" << 0;
        QTest::newRow("port 0") << "rfc2217://rack1:0"
                                << "" << 0;
        // One past 65535, the highest port that 16 bits hold. Cut down to 16 bits it would become
        // 0.
        QTest::newRow("port too high") << "rfc2217://rack1:65536"
                                       << "" << 0;
        // The port is kept as a number, so 02001 could not be written back as it was: Text() would
        // give 2001.
        QTest::newRow("a leading zero") << "rfc2217://rack1:02001"
                                        << "" << 0;
        QTest::newRow("a shell's word") << "rfc2217://rack1;reboot:2001"
                                        << "" << 0;
        QTest::newRow("a space") << "rfc2217://rack 1:2001"
                                 << "" << 0;
        // A host that begins with a dash could be taken for an option by a program that gets it as
        // an argument.
        QTest::newRow("an option for a resolver") << "rfc2217://-rack1:2001"
                                                  << "" << 0;
        QTest::newRow("a path") << "rfc2217://rack1:2001/x"
                                << "" << 0;
        // Brackets are for a numeric IPv6 address; a name inside them is refused.
        QTest::newRow("IPv6 with a name") << "rfc2217://[rack1]:2001"
                                          << "" << 0;
        QTest::newRow("no host") << "rfc2217://:2001"
                                 << "" << 0;
    }
    void aNetworkPortIsNamedByItsAddress() {
        QFETCH(QString, text);
        QFETCH(QString, host);
        QFETCH(int, port);
        const std::optional<NetworkAddress> address = ParseNetworkAddress(text.toStdString());
        // A refused text must give no address at all, and its row ends here. The comparisons below
        // run only for an accepted one.
        QCOMPARE(address.has_value(), !host.isEmpty());
        if (address) {
            QCOMPARE(QString::fromStdString(address->host), host);
            QCOMPARE(address->port, port);
            QCOMPARE(QString::fromStdString(address->Text()), text);
        }
    }

    // One port a line, its label the rest of it; what names no port is skipped and said.
    void theUsersNetworkPortsAreReadFromTheirFile() {
        // One case a line: a comment, a label with spaces after it, an empty line, an address with
        // spaces before it and a CRLF end, a line without a scheme, and a tab as separator with an
        // escape character in the label.
        std::istringstream file("# the lab\n"
                                "rfc2217://rack1.lab:2001   Radio, bench 2  \n"
                                "\n"
                                "  rfc2217://127.0.0.1:7000\r\n"
                                "rack1.lab:2002 Programmer\n"
                                "rfc2217://[::1]:7001\tBoard\x1b[31m\n");
        std::vector<std::string> problems;
        const std::vector<NetworkPort> ports = ReadNetworkPorts(file, problems);
        // Of the six lines, the comment, the empty one and the one without a scheme give no port.
        QCOMPARE(ports.size(), 3u);
        QCOMPARE(ports[0].address.Text(), "rfc2217://rack1.lab:2001");
        QCOMPARE(ports[0].label, "Radio, bench 2");
        QCOMPARE(ports[1].address.Text(), "rfc2217://127.0.0.1:7000");
        QCOMPARE(ports[1].label, "");
        // The escape character becomes a space, so a label cannot send control sequences to a
        // terminal; the printable "[31m" stays.
        QCOMPARE(ports[2].label, "Board [31m");
        // Comments and empty lines count in the number, so it matches what an editor shows.
        // Skipping those two lines is not a problem to tell.
        QCOMPARE(problems,
                 std::vector<std::string>{"line 5 names no port: \"rack1.lab:2002\" is not like "
                                          "rfc2217://HOST:PORT or rfc2217s://HOST:PORT"});
        const std::vector<PortItem> items = NetworkItems(ports);
        // The label is the item's text; the next port has none and shows its address instead.
        QCOMPARE(items[0].text, "Radio, bench 2");
        QCOMPARE(items[1].text, "rfc2217://127.0.0.1:7000");
        // Even with the registers said to be reachable, a network port goes by its own route.
        QCOMPARE(RouteOf(items[0], true), Route::Network);
        QVERIFY(Selectable(items[0]));
    }
};

// The class with Q_OBJECT is defined in a source file, not a header, so the moc output is included
// after it; without that its meta-object would be undefined at link time.
QTEST_MAIN(PortListTest)
#include "PortListTest.moc"
