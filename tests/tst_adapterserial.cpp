// The serial number of a board's USB adapter, as the bridge takes its id from it and varnok-ctl
// lists it: what the adapter reports through udev or sysfs, in a tree of the test's own, for
// devices named by their /dev/serial/by-id links.
#include "adapterserial.h"
#include "fakedevices.h"
#include "testpty.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QVariant>

using namespace varnok;
using varnok::testing::FakeDevices;

class TestAdapterSerial : public QObject
{
    Q_OBJECT

private slots:
    void byIdNames_data();
    void byIdNames();
    void noAdapter();
};

// A null QVariant: the adapter has no such entry.
void TestAdapterSerial::byIdNames_data()
{
    QTest::addColumn<QString>("byId");
    QTest::addColumn<QVariant>("sysfsSerial");
    QTest::addColumn<QVariant>("udevSerial");
    QTest::addColumn<QString>("serial");

    const QVariant none;
    QTest::newRow("FTDI with a serial number")
        << "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0" << QVariant("A50285BI")
        << QVariant("A50285BI") << "A50285BI";
    QTest::newRow("FTDI without one: the model's last word is no serial number")
        << "usb-FTDI_FT232R_USB_UART-if00-port0" << none << QVariant("") << "";
    QTest::newRow("CH340, which has none")
        << "usb-1a86_USB2.0-Serial-if00-port0" << none << QVariant("") << "";
    QTest::newRow("Prolific, which has none")
        << "usb-Prolific_Technology_Inc._USB-Serial_Controller-if00-port0" << none << QVariant("")
        << "";
    QTest::newRow("CP210x with a serial number")
        << "usb-Silicon_Labs_CP2102_USB_to_UART_Bridge_Controller_0001-if00-port0"
        << QVariant("0001") << QVariant("0001") << "0001";
    QTest::newRow("no udev database (a container): the USB device's attribute")
        << "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0" << QVariant("A50285BI") << none
        << "A50285BI";
    QTest::newRow("CH340 without a udev database: not the hub's number")
        << "usb-1a86_USB2.0-Serial-if00-port0" << none << none << "";
    QTest::newRow("udev's form, which the by-id name has, over the attribute's")
        << "usb-FTDI_FT232R_USB_UART_A502_85BI-if00-port0" << QVariant("A502 85BI")
        << QVariant("A502_85BI") << "A502_85BI";
}

void TestAdapterSerial::byIdNames()
{
    QFETCH(QString, byId);
    QFETCH(QVariant, sysfsSerial);
    QFETCH(QVariant, udevSerial);
    QFETCH(QString, serial);

    Pty pty;
    QVERIFY(pty.isValid());
    FakeDevices devices;
    const auto given = [](const QVariant &value) {
        return value.isNull() ? std::nullopt : std::optional(value.toString());
    };
    QVERIFY(devices.addAdapter(pty.slavePath(), given(sysfsSerial), given(udevSerial)));
    QTemporaryDir dev;
    QVERIFY(QDir(dev.path()).mkpath(QStringLiteral("serial/by-id")));
    const QString link = dev.filePath(QStringLiteral("serial/by-id/") + byId);
    QVERIFY(QFile::link(pty.slavePath(), link));

    const DeviceDatabase database{devices.sysfs(), devices.udevData()};
    QCOMPARE(adapterSerialNumber(link, database), serial);
    QCOMPARE(adapterSerialNumber(PortChoice(link), database), serial);
    QCOMPARE(adapterSerialNumber(pty.slavePath(), database), serial);
}

// Devices with no adapter's serial number to read: none is made up for them.
void TestAdapterSerial::noAdapter()
{
    FakeDevices devices;
    const DeviceDatabase database{devices.sysfs(), devices.udevData()};
    Pty pty;
    QVERIFY(pty.isValid());
    QCOMPARE(adapterSerialNumber(pty.slavePath(), database), QString()); // not in sysfs
    QTemporaryDir dir;
    const QString plain = dir.filePath(QStringLiteral("usb-FTDI_FT232R_USB_UART_A50285BI-if00"));
    QFile file(plain);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(adapterSerialNumber(plain, database), QString()); // no device
    QCOMPARE(adapterSerialNumber(dir.filePath(QStringLiteral("gone")), database), QString());
    QCOMPARE(adapterSerialNumber(PortChoice(qint16(0)), database), QString()); // the demo board
}

QTEST_GUILESS_MAIN(TestAdapterSerial)
#include "tst_adapterserial.moc"
