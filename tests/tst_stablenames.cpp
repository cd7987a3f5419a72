#include "stablenames.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace varnok;

class TestStableNames : public QObject
{
    Q_OBJECT

private slots:
    void linksLeadingToTheDevice();
};

// A /dev/serial-like tree: two adapters, a link to each by id and by path, and a stale link.
void TestStableNames::linksLeadingToTheDevice()
{
    QTemporaryDir dev;
    QVERIFY(dev.isValid());
    const QString root = dev.filePath(QStringLiteral("serial"));
    QVERIFY(QDir().mkpath(root + QStringLiteral("/by-id")));
    QVERIFY(QDir().mkpath(root + QStringLiteral("/by-path")));
    for (const char *name : {"ttyUSB0", "ttyUSB1"}) {
        QFile device(dev.filePath(QString::fromLatin1(name)));
        QVERIFY(device.open(QIODevice::WriteOnly));
    }
    const auto link = [&](const char *target, const char *name) {
        QVERIFY(QFile::link(QStringLiteral("../../") + QString::fromLatin1(target),
                            root + u'/' + QString::fromLatin1(name)));
    };
    link("ttyUSB0", "by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    link("ttyUSB1", "by-id/usb-Prolific_Technology_Inc._USB-Serial_Controller-if00-port0");
    link("ttyUSB0", "by-path/pci-0000:00:14.0-usb-0:2:1.0-port0");
    link("ttyUSB9", "by-id/usb-gone_adapter_X1-if00-port0");

    const StableNames names = stableNamesOf(dev.filePath(QStringLiteral("ttyUSB0")), root);
    QCOMPARE(
        names.byId,
        QStringList{root + QStringLiteral("/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0")});
    QCOMPARE(names.byPath,
             QStringList{root + QStringLiteral("/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0")});

    // Named through one of its own links, a device has the same names.
    const StableNames viaLink = stableNamesOf(names.byId.first(), root);
    QCOMPARE(viaLink.byPath, names.byPath);

    QVERIFY(stableNamesOf(dev.filePath(QStringLiteral("ttyUSB9")), root).byId.isEmpty());
    QVERIFY(stableNamesOf(dev.filePath(QStringLiteral("ttyUSB0")), dev.filePath("none"))
                .byId.isEmpty());
}

QTEST_GUILESS_MAIN(TestStableNames)
#include "tst_stablenames.moc"
