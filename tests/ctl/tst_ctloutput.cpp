#include "freshlines.h"
#include "inputsformat.h"
#include "portlisting.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <ctime>

using namespace varnok;
using namespace varnok::ctl;

Q_DECLARE_METATYPE(varnok::InputStates)
Q_DECLARE_METATYPE(varnok::ctl::Format)

namespace {

QList<InputStates> linesOf(FreshLines &lines, const QList<QByteArray> &chunks,
                           QList<QByteArray> *skipped = nullptr)
{
    QList<InputStates> read;
    for (const QByteArray &chunk : chunks) {
        lines.feed(
            chunk, [&read](const InputStates &inputs) { read << inputs; },
            [skipped](QByteArrayView line) {
                if (skipped) {
                    *skipped << line.toByteArray();
                }
            });
    }
    return read;
}

} // namespace

class TestCtlOutput : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void inputsLines_data();
    void inputsLines();
    void freshLines_data();
    void freshLines();
    void freshLinesAfterReopening();
    void portListing();
};

void TestCtlOutput::initTestCase()
{
    // A zone with an offset, so a local time that lost its offset would show.
    qputenv("TZ", "EST5EDT");
    tzset();
}

void TestCtlOutput::inputsLines_data()
{
    QTest::addColumn<InputStates>("inputs");
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<Format>("format");
    QTest::addColumn<bool>("timeInText");
    QTest::addColumn<QByteArray>("line");

    const QDateTime plusOne(QDate(2025, 3, 14), QTime(9, 26, 53, 589), Qt::OffsetFromUTC, 3600);
    const QDateTime utc(QDate(2025, 3, 14), QTime(8, 26, 53, 5), Qt::UTC);
    const QDateTime local(QDate(2025, 1, 10), QTime(8, 0), Qt::LocalTime);
    const InputStates firstAndLast{true, false, false, true};

    QTest::newRow("text") << firstAndLast << plusOne << Format::Text << false
                          << QByteArray("in1=on in2=off in3=off in4=on");
    QTest::newRow("text, all on") << InputStates{true, true, true, true} << plusOne << Format::Text
                                  << false << QByteArray("in1=on in2=on in3=on in4=on");
    QTest::newRow("text with its time")
        << InputStates{false, true, false, false} << plusOne << Format::Text << true
        << QByteArray("2025-03-14T09:26:53.589+01:00 in1=off in2=on in3=off in4=off");
    QTest::newRow("UTC is written Z")
        << firstAndLast << utc << Format::Text << true
        << QByteArray("2025-03-14T08:26:53.005Z in1=on in2=off in3=off in4=on");
    QTest::newRow("local time keeps its offset")
        << firstAndLast << local << Format::Text << true
        << QByteArray("2025-01-10T08:00:00.000-05:00 in1=on in2=off in3=off in4=on");
    QTest::newRow("JSON") << firstAndLast << plusOne << Format::Json << false
                          << QByteArray(R"({"inputs":[true,false,false,true],)"
                                        R"("time":"2025-03-14T09:26:53.589+01:00"})");
    QTest::newRow("JSON has its time either way")
        << InputStates{} << local << Format::Json << true
        << QByteArray(R"({"inputs":[false,false,false,false],)"
                      R"("time":"2025-01-10T08:00:00.000-05:00"})");
}

void TestCtlOutput::inputsLines()
{
    QFETCH(InputStates, inputs);
    QFETCH(QDateTime, time);
    QFETCH(Format, format);
    QFETCH(bool, timeInText);
    QFETCH(QByteArray, line);

    QCOMPARE(inputsLine(inputs, time, format, timeInText), line);
}

void TestCtlOutput::freshLines_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QList<InputStates>>("lines");
    QTest::addColumn<QList<QByteArray>>("skipped"); // reported; the cut first line is not

    const InputStates firstAndLast{true, false, false, true};
    const QList<QByteArray> none;
    QTest::newRow("a whole first line counts")
        << QList<QByteArray>{"IADDA\r"} << QList<InputStates>{firstAndLast} << none;
    QTest::newRow("a longer first line counts")
        << QList<QByteArray>{"IADDAxyz\r"} << QList<InputStates>{firstAndLast} << none;
    QTest::newRow("first line split across reads")
        << QList<QByteArray>{"IA", "DD", "A\r"} << QList<InputStates>{firstAndLast} << none;
    QTest::newRow("tail of a line cut by the opening is dropped")
        << QList<QByteArray>{"DA\rIADDA\r"} << QList<InputStates>{firstAndLast} << none;
    QTest::newRow("cut tail split across reads is dropped")
        << QList<QByteArray>{"D", "A\rIAD", "DA\r"} << QList<InputStates>{firstAndLast} << none;
    QTest::newRow("four characters are a cut line")
        << QList<QByteArray>{"AAAA\rIDDDD\r"} << QList<InputStates>{InputStates{}} << none;
    QTest::newRow("an empty first line is dropped")
        << QList<QByteArray>{"\rIDADD\r"}
        << QList<InputStates>{InputStates{false, true, false, false}} << none;
    QTest::newRow("short lines after the first are skipped and reported")
        << QList<QByteArray>{"IDDDD\rIA\r\r"} << QList<InputStates>{InputStates{}}
        << QList<QByteArray>{"IA", ""};
    QTest::newRow("CR LF board: every line read in place")
        << QList<QByteArray>{"IADAD\r\nIDADA\r\n"}
        << QList<InputStates>{InputStates{true, false, true, false},
                              InputStates{false, true, false, true}}
        << none;
    QTest::newRow("opened between CR and LF")
        << QList<QByteArray>{"\nIDADA\r\n"}
        << QList<InputStates>{InputStates{false, true, false, true}} << none;
    QTest::newRow("no carriage return yet, no line")
        << QList<QByteArray>{"IAAAA"} << QList<InputStates>{} << none;
}

void TestCtlOutput::freshLines()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QList<InputStates>, lines);
    QFETCH(QList<QByteArray>, skipped);

    FreshLines fresh;
    QList<QByteArray> reported;
    QCOMPARE(linesOf(fresh, chunks, &reported), lines);
    QCOMPARE(reported, skipped);
}

void TestCtlOutput::freshLinesAfterReopening()
{
    FreshLines fresh;
    QCOMPARE(linesOf(fresh, {"IADDA\rIAA"}),
             QList<InputStates>{InputStates({true, false, false, true})});
    fresh.restart();
    // The partial line from before is gone, and the first line is checked again.
    QCOMPARE(linesOf(fresh, {"DA\rIDDAD\r"}),
             QList<InputStates>{InputStates({false, false, true, false})});
}

void TestCtlOutput::portListing()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString root = dir.filePath(QStringLiteral("serial"));
    QVERIFY(QDir().mkpath(root + QStringLiteral("/by-id")));
    QVERIFY(QDir().mkpath(root + QStringLiteral("/by-path")));
    const QString ttyS0 = dir.filePath(QStringLiteral("ttyS0"));
    const QString ttyUSB0 = dir.filePath(QStringLiteral("ttyUSB0"));
    const QString ttyACM0 = dir.filePath(QStringLiteral("ttyACM0"));
    for (const QString &device : {ttyS0, ttyUSB0, ttyACM0}) {
        QFile file(device);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    const QString ftdi =
        root + QStringLiteral("/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    const QString socket = root + QStringLiteral("/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0");
    const QString arduino = root + QStringLiteral("/by-id/usb-Arduino_Uno_7563-if00");
    QVERIFY(QFile::link(ttyUSB0, ftdi));
    QVERIFY(QFile::link(ttyUSB0, socket));
    QVERIFY(QFile::link(ttyACM0, arduino));

    // The FTDI adapter reports no serial number: the words of its by-id name are not taken
    // for one.
    const QHash<QString, PortDetails> details{
        {ttyUSB0, {QStringLiteral("FT232R USB UART"), QStringLiteral("FTDI"), QString()}},
        {ttyACM0,
         {QString(), QStringLiteral("Arduino (www.arduino.cc)"), QStringLiteral("85739313")}},
    };
    const QList<PortEntry> entries = portEntries({ttyS0, ttyUSB0, ttyACM0}, details, root);

    QCOMPARE(QString::fromLocal8Bit(portsText(entries)),
             QStringLiteral("0 = built-in demo board\n"
                            "1 = %1\n"
                            "2 = %2\n"
                            "    by-id: %3\n"
                            "    by-path: %4\n"
                            "    description: FT232R USB UART\n"
                            "    manufacturer: FTDI\n"
                            "3 = %5\n"
                            "    by-id: %6\n"
                            "    manufacturer: Arduino (www.arduino.cc)\n"
                            "    serial number: 85739313\n")
                 .arg(ttyS0, ttyUSB0, ftdi, socket, ttyACM0, arduino));

    const QStringList objects{
        QStringLiteral(R"({"demo":true,"port":0})"),
        QStringLiteral(R"({"byId":[],"byPath":[],"device":"%1","port":1})").arg(ttyS0),
        QStringLiteral(R"({"byId":["%3"],"byPath":["%4"],"description":"FT232R USB UART",)"
                       R"("device":"%2","manufacturer":"FTDI","port":2})")
            .arg(ttyUSB0, ftdi, socket),
        QStringLiteral(R"({"byId":["%2"],"byPath":[],"device":"%1",)"
                       R"json("manufacturer":"Arduino (www.arduino.cc)","port":3,)json"
                       R"("serialNumber":"85739313"})")
            .arg(ttyACM0, arduino),
    };
    // One document for a program that reads JSON, one object a line for one that reads lines.
    QCOMPARE(QString::fromLocal8Bit(portsJson(entries, Format::Json)),
             u'[' + objects.join(u',') + QStringLiteral("]\n"));
    QCOMPARE(QString::fromLocal8Bit(portsJson(entries, Format::JsonLines)),
             objects.join(u'\n') + u'\n');
}

QTEST_GUILESS_MAIN(TestCtlOutput)
#include "tst_ctloutput.moc"
