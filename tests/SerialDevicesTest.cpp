/*
 * Exercises the discovery of serial ports against mock devices: the list of ports, the lookup of
 * one adapter by name, and the news of adapters coming and going. init plugs in the same devices
 * before each test and cleanup takes them away, so a test may add or remove devices without
 * troubling the next. Tests that read the list turn its items into text with Shown; those that
 * wait for news use Readable on a descriptor, then ask Changed whether the wake-up meant anything.
 */
#include "discovery/SerialDevices.h"
#include "linecontrol/PortList.h"
#include "window/MachinePortWatch.h"

// Before Qt, whose keywords glib's headers use as names.
#include "MockAdapter.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <algorithm>
#include <poll.h>

// udev's view of the machine's serial ports, made up by umockdev in a sysfs of its own: the
// test runs under umockdev's wrapper, which points libudev there.
namespace {

// Flattens the text, device and tooltip of the items, so that one QCOMPARE checks content and
// order together. A port without a device leaves a gap, as in "COM 2 |  | ...".
QStringList Shown(const std::vector<PortItem>& items) {
    QStringList shown;
    for (const PortItem& item : items) {
        shown << QStringLiteral("%1 | %2 | %3")
                     .arg(QString::fromStdString(item.text))
                     .arg(QString::fromStdString(item.device))
                     .arg(QString::fromStdString(item.tooltip));
    }
    return shown;
}

// A timeout (poll gives 0) and an error (-1) both count as not readable, so a missing event fails
// a check after the given time instead of hanging the test.
bool Readable(int fd, int milliseconds) {
    pollfd wait{fd, POLLIN, 0};
    return poll(&wait, 1, milliseconds) == 1;
}

} // namespace

class SerialDevicesTest : public QObject {
    Q_OBJECT

    UMockdevTestbed* testbed = nullptr;

    // The returned path is what umockdev_testbed_uevent and umockdev_testbed_remove_device take to
    // name the device later.
    QString PlugAdapter(const char* usb, const char* tty, const char* product,
                        const char* manufacturer, const char* serial, bool node = true,
                        const char* driver = "ftdi_sio") {
        return PlugMockAdapter(testbed, usb, tty, product, manufacturer, serial, node, driver);
    }

  private slots:
    void init() {
        // QtTest runs this before each test function, and does not run the function if a check
        // here fails.
        testbed = umockdev_testbed_new();
        QVERIFY(umockdev_in_mock_environment());
        // The variable arguments are two lists of name and value pairs, first sysfs attributes,
        // then udev properties, each ended by its own nullptr. The call returns an allocated path,
        // freed at once as these ports are not named again.
        g_free(umockdev_testbed_add_device(
            testbed, "tty", "ttyS0", nullptr, "port", "0x3F8", "io_type", "0", "type", "4", "irq",
            "4", "iomem_base", "0x0", "console", "N", nullptr, "DEVNAME", "/dev/ttyS0", nullptr));
        g_free(umockdev_testbed_add_device(testbed, "tty", "ttyS1", nullptr, "port", "0x2F8",
                                           "io_type", "0", "type", "0", "irq", "3", nullptr,
                                           "DEVNAME", "/dev/ttyS1", nullptr));
        // Added before ttyS4 on purpose of order: the expected list has ttyS4 ahead of ttyS10,
        // which neither the order of adding nor a plain comparison of the names would give.
        g_free(umockdev_testbed_add_device(
            testbed, "tty", "ttyS10", nullptr, "port", "0x0", "io_type", "2", "type", "24", "irq",
            "18", "iomem_base", "0xFE030000", nullptr, "DEVNAME", "/dev/ttyS10", nullptr));
        g_free(umockdev_testbed_add_device(testbed, "tty", "ttyS4", nullptr, "port", "0xE0C0",
                                           "io_type", "0", "type", "4", "irq", "16", nullptr,
                                           "DEVNAME", "/dev/ttyS4", nullptr));
        g_free(umockdev_testbed_add_device(testbed, "tty", "tty0", nullptr, nullptr, "DEVNAME",
                                           "/dev/tty0", nullptr));
        PlugAdapter("1-2", "ttyUSB0", "FT232R USB UART", "FTDI", "A50285BI");
        PlugAdapter("1-1", "ttyACM0", "Pico", "Raspberry Pi", "E6614C311B4A8B2D", true, "cdc_acm");
    }
    void cleanup() { g_clear_object(&testbed); }

    void theListHoldsEveryPortUdevKnows() {
        // Plugged in with node false, this adapter must stay out of the list: the expected text
        // has no ttyUSB2. Nor does it have tty0, a tty that is no serial port.
        PlugAdapter("1-4", "ttyUSB2", "USB Serial", "QinHeng Electronics", "", false);
        const SerialDevices devices = FindSerialDevices();
        // COM 1 to COM 4 are listed even where there is no usable port: ttyS1 has type 0, and
        // ttyS2 and ttyS3 were never added, so their lines have an empty device.
        QCOMPARE(Shown(ListPorts(devices.uarts, devices.adapters)),
                 QStringList({"COM 1 | /dev/ttyS0 | ttyS0 · 16550A · I/O 0x3F8 · IRQ 4",
                              "COM 2 |  | ttyS1 · the kernel found no UART here",
                              "COM 3 |  | the kernel found no UART here",
                              "COM 4 |  | the kernel found no UART here",
                              "ttyS4 | /dev/ttyS4 | ttyS4 · 16550A · I/O 0xE0C0 · IRQ 16",
                              "ttyS10 | /dev/ttyS10 | ttyS10 · XR17V35X · memory-mapped at "
                              "0xFE030000",
                              "ttyACM0 | /dev/ttyACM0 | ttyACM0 · Pico · Raspberry Pi · serial "
                              "number E6614C311B4A8B2D",
                              "ttyUSB0 | /dev/ttyUSB0 | ttyUSB0 · FT232R USB UART · FTDI · serial "
                              "number A50285BI"}));
    }

    // An adapter named by its node is found alone, as the list finds it; a name that is not an
    // adapter's, or could make a path, finds nothing.
    void anAdapterIsFoundByItsNameAlone() {
        const SerialDevices devices = FindSerialDevices();
        const std::vector<PortItem> listed = ListPorts(devices.uarts, devices.adapters);
        for (const char* name : {"ttyUSB0", "ttyACM0"}) {
            const std::optional<SerialAdapter> adapter = FindAdapter(name);
            QVERIFY2(adapter, name);
            const PortItem found = AdapterItem(*adapter);
            // Matches by the shown text alone; the comparisons below then prove that the rest
            // agrees as well.
            const auto same = std::find_if(listed.begin(), listed.end(), [&](const PortItem& item) {
                return item.text == found.text;
            });
            QVERIFY(same != listed.end());
            QCOMPARE(Shown({found}), Shown({*same}));
            // Shown leaves out these three fields, so they are compared one by one.
            QCOMPARE(found.adapter, same->adapter);
            QCOMPARE(found.adapterName, same->adapterName);
            QCOMPARE(found.driver, same->driver);
        }
        // ttyUSB1 is well formed but not plugged in, ttyS0 and tty0 exist but are no adapters, and
        // the others are malformed: a path, a missing number, a trailing letter and an empty name.
        for (const char* name :
             {"ttyUSB1", "ttyS0", "tty0", "ttyUSB0/../ttyS0", "ttyUSB", "ttyUSB0x", ""}) {
            QVERIFY2(!FindAdapter(name), name);
            QVERIFY2(!AdapterNode(name), name);
        }
    }

    // What tells an adapter from every other, whatever name the kernel gives it, and its driver.
    void eachAdapterIsKnownByItsKindSerialNumberAndUsbPort() {
        const SerialDevices devices = FindSerialDevices();
        QStringList known;
        for (const SerialAdapter& adapter : devices.adapters) {
            known << QString::fromStdString(adapter.device + " " + adapter.vendorProduct + " " +
                                            adapter.serial + " " + adapter.usbPath + " " +
                                            adapter.driver);
        }
        // Sorting keeps the check free of the order in which the adapters were found. Both have
        // the same vendor and product, so the serial number and the USB port are what tell them
        // apart.
        known.sort();
        QCOMPARE(known, QStringList({"ttyACM0 0403:6001 E6614C311B4A8B2D 1-1 cdc_acm",
                                     "ttyUSB0 0403:6001 A50285BI 1-2 ftdi_sio"}));
    }

    void adaptersPluggedInAndPulledOutAreTold() {
        // The monitor has to exist before the adapter is plugged in, as it hears only events sent
        // after it began to listen.
        SerialMonitor monitor;
        QVERIFY(monitor.Descriptor() >= 0);
        QVERIFY(!monitor.Changed());

        const QString plugged = PlugAdapter(
            "1-3", "ttyUSB1", "CP2102 USB to UART Bridge Controller", "Silicon Labs", "0001");
        umockdev_testbed_uevent(testbed, qPrintable(plugged), "add");
        QVERIFY(Readable(monitor.Descriptor(), 5000));
        QVERIFY(monitor.Changed());
        const std::vector<SerialAdapter> adapters = FindSerialDevices().adapters;
        // Three are the two that init plugged in and the new one.
        QCOMPARE(adapters.size(), 3u);
        const auto added =
            std::find_if(adapters.begin(), adapters.end(),
                         [](const SerialAdapter& a) { return a.device == "ttyUSB1"; });
        QVERIFY(added != adapters.end());
        QCOMPARE(added->product, "CP2102 USB to UART Bridge Controller");

        umockdev_testbed_uevent(testbed, qPrintable(plugged), "remove");
        umockdev_testbed_remove_device(testbed, qPrintable(plugged));
        QVERIFY(Readable(monitor.Descriptor(), 5000));
        QVERIFY(monitor.Changed());
        // Read after the device has left the testbed as well, so the count is back to the two from
        // init.
        QCOMPARE(FindSerialDevices().adapters.size(), 2u);

        // A console or a pseudo-terminal is no serial port.
        gchar* console = umockdev_testbed_add_device(testbed, "tty", "tty5", nullptr, nullptr,
                                                     "DEVNAME", "/dev/tty5", nullptr);
        umockdev_testbed_uevent(testbed, console, "add");
        g_free(console);
        // The descriptor wakes for this event too, yet Changed answers false: a readable
        // descriptor alone does not mean that the ports changed.
        QVERIFY(Readable(monitor.Descriptor(), 5000));
        QVERIFY(!monitor.Changed());
    }

    // An adapter plugged in while the first list is read, after the list has passed it by, is
    // told of all the same: the watch listens before it reads.
    void anAdapterPluggedInWhileTheFirstListIsReadIsTold() {
        // Declared before the watch because the lambda holds it by reference. Being empty marks
        // the first read, so the adapter is plugged in once however often the watch reads.
        QString plugged;
        MachinePortWatch watch([&] {
            // Read before the plugging below, so the first result lacks ttyUSB1 and only the event
            // can bring it to light.
            SerialDevices devices = FindSerialDevices();
            if (plugged.isEmpty()) {
                plugged = PlugAdapter("1-3", "ttyUSB1", "CP2102 USB to UART Bridge Controller",
                                      "Silicon Labs", "0001");
                umockdev_testbed_uevent(testbed, qPrintable(plugged), "add");
            }
            return devices;
        });
        // Four COM ports, ttyS4, ttyS10 and the two adapters from init make eight; ttyUSB1 is not
        // yet among them.
        QCOMPARE(watch.List().size(), 8u);
        QVERIFY(Readable(watch.Descriptor(), 5000));
        QVERIFY(watch.Changed());
        QVERIFY(Shown(watch.List()).filter("ttyUSB1 | /dev/ttyUSB1").size() == 1);
    }
};

// No application object is made: the tests wait in poll and need no event loop.
QTEST_APPLESS_MAIN(SerialDevicesTest)
#include "SerialDevicesTest.moc"
