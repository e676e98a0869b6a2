#pragma once

// Before Qt, whose keywords glib's headers use as names.
#include <umockdev.h>

#include <QDir>
#include <QFile>
#include <QString>

// A USB serial adapter as the kernel shows it in umockdev's sysfs: the USB device (0403:6001),
// its interface 0 bound to the driver, then its tty. Without node, udev has not made its device
// node yet. The tty's path in that sysfs, for its uevents.
inline QString PlugMockAdapter(UMockdevTestbed* testbed, const char* usb, const char* tty,
                               const char* product, const char* manufacturer, const char* serial,
                               bool node = true, const char* driver = "ftdi_sio") {
    gchar* device = umockdev_testbed_add_device(
        testbed, "usb", usb, nullptr, "idVendor", "0403", "idProduct", "6001", "product", product,
        "manufacturer", manufacturer, "serial", serial, nullptr, "DEVTYPE", "usb_device", nullptr);
    gchar* interface = umockdev_testbed_add_device(
        testbed, "usb", qPrintable(QString(usb) + ":1.0"), device, "bInterfaceNumber", "00",
        nullptr, "DEVTYPE", "usb_interface", nullptr);
    gchar* rootDir = umockdev_testbed_get_root_dir(testbed);
    const QString root = rootDir;
    g_free(rootDir);
    // The USB device is bound too, to the kernel's generic driver, as every one is: the
    // adapter's driver is the nearest, its interface's.
    for (const auto& [bound, name] :
         {std::pair{interface, QString(driver)}, std::pair{device, QStringLiteral("usb")}}) {
        const QString drivers = root + "/sys/bus/usb/drivers/" + name;
        if (!QDir().mkpath(drivers) || !QFile::link(drivers, root + QString(bound) + "/driver")) {
            qFatal("the driver's link could not be made");
        }
    }
    gchar* port = umockdev_testbed_add_device(
        testbed, "tty", tty, interface, "dev", "188:0", nullptr, node ? "DEVNAME" : nullptr,
        qPrintable(QStringLiteral("/dev/%1").arg(tty)), nullptr);
    const QString path = port;
    g_free(device);
    g_free(interface);
    g_free(port);
    return path;
}
