#include "lineassembler.h"
#include "portfield.h"
#include "protocol.h"
#include "ratelimit.h"
#include "readinglines.h"

#include <QRegularExpression>
#include <QTest>

using namespace varnok;

Q_DECLARE_METATYPE(varnok::OutputAction)

namespace {

QString states(const InputStates &inputs)
{
    QString text;
    for (bool on : inputs) {
        text += on ? u'1' : u'0';
    }
    return text;
}

} // namespace

class TestBoard : public QObject
{
    Q_OBJECT

private slots:
    void outputCommand_data();
    void outputCommand();
    void decodeStatusLine_data();
    void decodeStatusLine();
    void framing_data();
    void framing();
    void partialTextIsBounded();
    void toolsReading_data();
    void toolsReading();
    void rateLimit_data();
    void rateLimit();
    void skippedLinesAreNotedSparingly();
    void skippedLinesOverTime_data();
    void skippedLinesOverTime();
    void portField_data();
    void portField();
    void portFieldErrors_data();
    void portFieldErrors();
};

void TestBoard::outputCommand_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<OutputAction>("action");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("output 0 on") << 0 << OutputAction::On << QByteArray("O1A\r");
    QTest::newRow("output 0 off") << 0 << OutputAction::Off << QByteArray("O1D\r");
    QTest::newRow("output 1 on") << 1 << OutputAction::On << QByteArray("O2A\r");
    QTest::newRow("output 1 off") << 1 << OutputAction::Off << QByteArray("O2D\r");
    QTest::newRow("output 2 on") << 2 << OutputAction::On << QByteArray("O3A\r");
    QTest::newRow("output 2 off") << 2 << OutputAction::Off << QByteArray("O3D\r");
    QTest::newRow("output 3 on") << 3 << OutputAction::On << QByteArray("O4A\r");
    QTest::newRow("output 3 off") << 3 << OutputAction::Off << QByteArray("O4D\r");
}

void TestBoard::outputCommand()
{
    QFETCH(int, index);
    QFETCH(OutputAction, action);
    QFETCH(QByteArray, expected);
    const OutputCommand command = varnok::outputCommand(index, action);
    QCOMPARE(QByteArray(command.data(), qsizetype(command.size())), expected);
}

void TestBoard::decodeStatusLine_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("inputs");
    QTest::newRow("empty line: all off") << QByteArray() << "0000";
    QTest::newRow("board line, inputs 1 and 4 on") << QByteArray("IADDA") << "1001";
    QTest::newRow("all on") << QByteArray("IAAAA") << "1111";
    QTest::newRow("three characters, second and third A") << QByteArray("xAA") << "1100";
    QTest::newRow("lower-case a is off") << QByteArray("IaAAA") << "0111";
    QTest::newRow("position 1 is not looked at") << QByteArray("ADDDD") << "0000";
    QTest::newRow("nine characters: only 2 to 5 count") << QByteArray("IDADAAAAA") << "0101";
    QTest::newRow("one character") << QByteArray("A") << "0000";
    QTest::newRow("other bytes are off") << QByteArray("I\x00\xc1\x41 ", 5) << "0010";
}

void TestBoard::decodeStatusLine()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, inputs);
    QCOMPARE(states(varnok::decodeStatusLine(line)), inputs);
}

void TestBoard::framing_data()
{
    // Reads as they arrive, and the lines they complete, oldest first.
    QTest::addColumn<QByteArrayList>("reads");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QByteArray>("kept");
    QTest::newRow("one whole line")
        << QByteArrayList{"IADDA\r"} << QStringList{"1001"} << QByteArray();
    QTest::newRow("no carriage return yet")
        << QByteArrayList{"IAAAA"} << QStringList{} << QByteArray("IAAAA");
    QTest::newRow("read starting with carriage return: empty line, all off")
        << QByteArrayList{"\rIAA"} << QStringList{"0000"} << QByteArray("IAA");
    QTest::newRow("line split over two reads")
        << QByteArrayList{"IAD", "DA\r"} << QStringList{"1001"} << QByteArray();
    QTest::newRow("line split into single characters")
        << QByteArrayList{"I", "D", "A", "D", "A", "\r"} << QStringList{"0101"} << QByteArray();
    QTest::newRow("split right before the carriage return")
        << QByteArrayList{"IAAAD", "\r"} << QStringList{"1110"} << QByteArray();
    QTest::newRow("two lines in one read, newest last")
        << QByteArrayList{"IAAAA\rIDDDD\r"} << QStringList{"1111", "0000"} << QByteArray();
    QTest::newRow("end of one line, a whole one and the start of a third")
        << QByteArrayList{"IA", "AAA\rIDDDA\rIDA"} << QStringList{"1111", "0001"}
        << QByteArray("IDA");
    QTest::newRow("empty lines between")
        << QByteArrayList{"\r\rIAAAA\r"} << QStringList{"0000", "0000", "1111"} << QByteArray();
    QTest::newRow("line feed is an ordinary character")
        << QByteArrayList{"\nIAAAA\r"} << QStringList{"0111"} << QByteArray();
}

void TestBoard::framing()
{
    QFETCH(QByteArrayList, reads);
    QFETCH(QStringList, lines);
    QFETCH(QByteArray, kept);
    LineAssembler assembler;
    QStringList decoded;
    for (const QByteArray &read : reads) {
        assembler.feed(read, [&](const InputStates &inputs) { decoded << states(inputs); });
    }
    QCOMPARE(decoded, lines);
    QCOMPARE(assembler.partial().toByteArray(), kept);
}

void TestBoard::partialTextIsBounded()
{
    LineAssembler assembler;
    int lines = 0;
    const auto count = [&](const InputStates &) { ++lines; };

    // Past the bound the oldest characters go, in one read or over many.
    assembler.feed(QByteArray(3000, 'x') + "IAAAA", count);
    QCOMPARE(assembler.partial().size(), LineAssembler::Capacity);
    QVERIFY(assembler.partial().endsWith("IAAAA"));
    for (int i = 0; i < 2000; ++i) {
        assembler.feed("ab", count);
    }
    QCOMPARE(assembler.partial().size(), LineAssembler::Capacity);
    QVERIFY(assembler.partial().endsWith("abab"));
    QCOMPARE(lines, 0);

    // A long line within the bound keeps its start; past it, the start is what goes.
    QStringList decoded;
    const auto record = [&](const InputStates &inputs) { decoded << states(inputs); };
    assembler.clear();
    assembler.feed(QByteArray("IAAAA") + QByteArray(LineAssembler::Capacity - 5, 'x'), record);
    assembler.feed("\r", record);
    assembler.feed(QByteArray("IAAAA") + QByteArray(LineAssembler::Capacity, 'x'), record);
    assembler.feed("\r", record);
    QCOMPARE(decoded, (QStringList{"1111", "0000"}));
    QVERIFY(assembler.partial().isEmpty());
}

void TestBoard::toolsReading_data()
{
    // Reads as they arrive; the readings the tools take, and the lines they skip, in order.
    QTest::addColumn<QByteArrayList>("reads");
    QTest::addColumn<QStringList>("readings");
    QTest::addColumn<QByteArrayList>("skipped");
    QTest::newRow("whole lines") << QByteArrayList{"IADDA\rIDADA\r"} << QStringList{"1001", "0101"}
                                 << QByteArrayList{};
    QTest::newRow("CR LF board: the line feed is not part of the next line")
        << QByteArrayList{"IADAD\r\nIDADA\r\nIAADD\r\n"} << QStringList{"1010", "0101", "1100"}
        << QByteArrayList{};
    QTest::newRow("CR LF split right after the carriage return")
        << QByteArrayList{"IADAD\r", "\nIDA", "DA\r"} << QStringList{"1010", "0101"}
        << QByteArrayList{};
    QTest::newRow("bare carriage return is no reading")
        << QByteArrayList{"IAAAA\r\r"} << QStringList{"1111"} << QByteArrayList{""};
    QTest::newRow("a line too short for four inputs")
        << QByteArrayList{"IAAAA\rIA\r"} << QStringList{"1111"} << QByteArrayList{"IA"};
    QTest::newRow("four characters are one too few")
        << QByteArrayList{"IAAA\rIAAAA\r"} << QStringList{"1111"} << QByteArrayList{"IAAA"};
    QTest::newRow("line feed alone, and one before a short line")
        << QByteArrayList{"\n\r\nIAA\r"} << QStringList{} << QByteArrayList{"\n", "\nIAA"};
    QTest::newRow("a line feed does not make a short line long enough")
        << QByteArrayList{"\nIAAA\r"} << QStringList{} << QByteArrayList{"\nIAAA"};
    QTest::newRow("burst of binary junk")
        << QByteArrayList{QByteArray("\x00\xff\r\x1b[\r\x7f\r", 8), "IDDDA\r"}
        << QStringList{"0001"} << QByteArrayList{QByteArray("\x00\xff", 2), "\x1b[", "\x7f"};
    QTest::newRow("a long line is read as the panel reads it")
        << QByteArrayList{"IADDAxyz\r"} << QStringList{"1001"} << QByteArrayList{};
    QTest::newRow("letters other than A and D are no reading")
        << QByteArrayList{"hello\rIaDAD\rIADA \rI1111\rIDDDA\r"} << QStringList{"0001"}
        << QByteArrayList{"hello", "IaDAD", "IADA ", "I1111"};
    QTest::newRow("B and C, between A and D, are no letters of the board either")
        << QByteArrayList{"IABDD\rIACDD\rIBDDD\rIDDDC\rIDDDA\r"} << QStringList{"0001"}
        << QByteArrayList{"IABDD", "IACDD", "IBDDD", "IDDDC"};
    QTest::newRow("nor are @ and E, a bit away from A and D")
        << QByteArrayList{"I@DDD\rIDDDE\rIDDAD\r"} << QStringList{"0010"}
        << QByteArrayList{"I@DDD", "IDDDE"};
    QTest::newRow("a noise byte in front would shift every input")
        << QByteArrayList{QByteArray("\x00IADAD\r", 7), "\x7fIDDAA\r", "IDDAA\r"}
        << QStringList{"0011"} << QByteArrayList{QByteArray("\x00IADAD", 6), "\x7fIDDAA"};
    QTest::newRow("the first character is not looked at, as in the panel")
        << QByteArrayList{"XAAAA\r"} << QStringList{"1111"} << QByteArrayList{};
    QTest::newRow("a line longer than the buffer lost its beginning")
        << QByteArrayList{QByteArray(2000, 'A'), "IADAD\rIDADA\r"} << QStringList{"0101"}
        << QByteArrayList{QByteArray(LineAssembler::Capacity - 5, 'A') + "IADAD"};
    QTest::newRow("the same in one read")
        << QByteArrayList{QByteArray(2000, 'A') + "IADAD\rIDADA\r"} << QStringList{"0101"}
        << QByteArrayList{QByteArray(2000, 'A') + "IADAD"};
    QTest::newRow("the longest line that is whole is read")
        << QByteArrayList{"IADAD" + QByteArray(LineAssembler::Capacity - 6, '.') + "\r"}
        << QStringList{"1010"} << QByteArrayList{};
}

// The tools' rule, over the panel's line assembly.
void TestBoard::toolsReading()
{
    QFETCH(QByteArrayList, reads);
    QFETCH(QStringList, readings);
    QFETCH(QByteArrayList, skipped);
    ReadingLines lines;
    QStringList read;
    QByteArrayList dropped;
    for (const QByteArray &chunk : reads) {
        lines.feed(
            chunk, [&](const InputStates &inputs) { read << states(inputs); },
            [&](QByteArrayView line) { dropped << line.toByteArray(); });
    }
    QCOMPARE(read, readings);
    QCOMPARE(dropped, skipped);
}

void TestBoard::rateLimit_data()
{
    // Steps at ms from the start: "a" an event, "f" a flush. What each gives: "told", "told+N"
    // (told, with N held back before it), "held"; for a flush the count it tells, or "-"; "w"
    // asks how long until an event would be told again: "wait N" ms.
    QTest::addColumn<int>("burst");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("outcomes");
    QTest::newRow("burst: three, the rest held and told with the next")
        << 3 << QStringList{"a0", "a1", "a2", "a3", "a9999", "f9999", "a10000", "a10001"}
        << QStringList{"told", "told", "told", "held", "held", "-", "told+2", "told"};
    QTest::newRow("burst: held ones told by a flush once the window is over")
        << 3 << QStringList{"a0", "a1", "a2", "a3", "f9999", "f10000", "f30000", "a30001"}
        << QStringList{"told", "told", "told", "held", "-", "1", "-", "told"};
    QTest::newRow("burst: the window starts with the first event after the last")
        << 2 << QStringList{"a0", "a5000", "a12000", "a13000", "a21999", "a22000"}
        << QStringList{"told", "told", "told", "told", "held", "told+1"};
    QTest::newRow("once per interval: a line a second")
        << 1 << QStringList{"a0", "a1000", "a9000", "a10000", "a11000", "a20000"}
        << QStringList{"told", "held", "held", "told+2", "held", "told+1"};
    QTest::newRow("wait: none before the first, none while the burst lasts, the rest after")
        << 2 << QStringList{"w0", "a100", "w100", "a2100", "w2100", "w9000", "w10100", "a10100"}
        << QStringList{"wait 0", "told", "wait 0", "told", "wait 8000", "wait 1100", "wait 0",
                       "told"};
    QTest::newRow("once per interval: just inside, then the interval apart")
        << 1 << QStringList{"a0", "a9999", "a19998", "a29997"}
        << QStringList{"told", "held", "told+1", "held"};
}

// The one rate limit, in given time: how many go out per window, when a window starts, and the
// counts it keeps for what it held back.
void TestBoard::rateLimit()
{
    QFETCH(int, burst);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, outcomes);
    RateLimit limit = burst == 1 ? RateLimit::oncePer(std::chrono::seconds(10))
                                 : RateLimit(burst, std::chrono::seconds(10));
    const RateLimit::Clock::time_point start{};
    QStringList got;
    qsizetype events = 0;
    for (const QString &step : steps) {
        const auto now = start + std::chrono::milliseconds(step.sliced(1).toInt());
        if (step.front() == u'w') {
            got << QStringLiteral("wait %1").arg(
                       std::chrono::duration_cast<std::chrono::milliseconds>(
                           limit.untilAdmitted(now))
                           .count());
            continue;
        }
        if (step.front() == u'f') {
            const std::optional<quint64> flushed = limit.flush(now);
            got << (flushed ? QString::number(*flushed) : QStringLiteral("-"));
            continue;
        }
        ++events;
        if (!limit.admit(now)) {
            got << QStringLiteral("held");
        } else if (const quint64 held = limit.takeHeldBack()) {
            got << QStringLiteral("told+%1").arg(held);
        } else {
            got << QStringLiteral("told");
        }
    }
    QCOMPARE(got, outcomes);
    QCOMPARE(limit.total(), quint64(events));
}

// A flood of noise gives one note per interval, each with the count so far.
void TestBoard::skippedLinesAreNotedSparingly()
{
    SkippedLines skipped;
    QCOMPARE(skipped.count(QStringLiteral("/dev/ttyUSB0"), "IA"),
             QStringLiteral("Skipped a line from /dev/ttyUSB0 that is no status line: "
                            "\"IA\" (1 skipped so far)."));
    for (int i = 0; i < 1000; ++i) {
        QCOMPARE(skipped.count(QStringLiteral("/dev/ttyUSB0"), "\x01"), std::nullopt);
    }
    QCOMPARE(skipped.total(), quint64(1001));
}

void TestBoard::skippedLinesOverTime_data()
{
    // When lines that are no reading come (ms from the first), and the counts the notes give.
    QTest::addColumn<QList<int>>("times");
    QTest::addColumn<QList<int>>("noted");
    QList<int> everySecond;
    for (int ms = 0; ms <= 25000; ms += 1000) {
        everySecond << ms;
    }
    QTest::newRow("a line a second for 25 s") << everySecond << QList<int>{1, 11, 21};
    QTest::newRow("lines just inside the interval")
        << QList<int>{0, 9900, 19800, 29700} << QList<int>{1, 3};
    QTest::newRow("lines the interval apart") << QList<int>{0, 10000, 20000} << QList<int>{1, 2, 3};
    QTest::newRow("a burst, quiet, a burst")
        << QList<int>{0, 0, 0, 50, 60000, 60000, 60001} << QList<int>{1, 5};
}

// Noise spread over time gives one note per interval, however the lines are spaced.
void TestBoard::skippedLinesOverTime()
{
    QFETCH(QList<int>, times);
    QFETCH(QList<int>, noted);
    SkippedLines skipped;
    const SkippedLines::Clock::time_point start = SkippedLines::Clock::now();
    QList<int> counts;
    for (const int ms : times) {
        if (const std::optional<QString> note = skipped.count(
                QStringLiteral("/dev/ttyUSB0"), "IA", start + std::chrono::milliseconds(ms))) {
            const QRegularExpressionMatch match =
                QRegularExpression(QStringLiteral("\\((\\d+) skipped so far\\)\\.$")).match(*note);
            QVERIFY2(match.hasMatch(), qPrintable(*note));
            counts << match.captured(1).toInt();
        }
    }
    QCOMPARE(counts, noted);
    QCOMPARE(skipped.total(), quint64(times.size()));
}

void TestBoard::portField_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("number");
    QTest::newRow("design text") << "1" << 1;
    QTest::newRow("two digits") << "12" << 12;
    QTest::newRow("surrounding blanks") << "  3\t " << 3;
    QTest::newRow("plus sign") << "+7" << 7;
    QTest::newRow("minus sign") << "-1" << -1;
    QTest::newRow("zero") << "0" << 0;
    QTest::newRow("largest") << "32767" << 32767;
    QTest::newRow("smallest") << "-32768" << -32768;
    QTest::newRow("leading zeros, read to the end") << QString(10000, u'0') + u'5' << 5;
}

void TestBoard::portField()
{
    QFETCH(QString, text);
    QFETCH(int, number);
    const auto result = toPortNumber(text);
    QVERIFY(std::holds_alternative<qint16>(result));
    QCOMPARE(std::get<qint16>(result), number);
}

void TestBoard::portFieldErrors_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("inMessage");
    const int notNumber = int(ErrorNumber::PortFieldNotNumber);
    const int range = int(ErrorNumber::PortFieldOutOfRange);
    QTest::newRow("empty") << "" << notNumber << "empty";
    QTest::newRow("blanks only") << "   " << notNumber << "\"   \"";
    QTest::newRow("letters") << "abc" << notNumber << "\"abc\"";
    QTest::newRow("sign only") << "-" << notNumber << "\"-\"";
    QTest::newRow("two signs") << "+-1" << notNumber << "\"+-1\"";
    QTest::newRow("decimal point") << "1.5" << notNumber << "\"1.5\"";
    QTest::newRow("hexadecimal") << "0x10" << notNumber << "\"0x10\"";
    QTest::newRow("blank inside") << "1 2" << notNumber << "\"1 2\"";
    QTest::newRow("path") << "../../etc/passwd" << notNumber << "\"../../etc/passwd\"";
    QTest::newRow("shell text") << "1;reboot" << notNumber << "\"1;reboot\"";
    QTest::newRow("Arabic-Indic digits") << QString::fromUtf8("\u0661\u0662") << notNumber << "";
    QTest::newRow("fullwidth digit") << QString::fromUtf8("\uff11") << notNumber << "";
    QTest::newRow("control character") << QStringLiteral("1\x01") << notNumber << "\\u0001";
    QTest::newRow("line feed after digit") << "1\n" << notNumber << "\\u000a";
    QTest::newRow("just past largest") << "32768" << range << "32768";
    QTest::newRow("far past largest") << "99999" << range << "99999";
    QTest::newRow("below smallest") << "-40000" << range << "-40000";
    QTest::newRow("10,000 digits") << QString(10000, u'9') << range << "10000 characters";
}

void TestBoard::portFieldErrors()
{
    QFETCH(QString, text);
    QFETCH(int, error);
    QFETCH(QString, inMessage);
    const auto result = toPortNumber(text);
    QVERIFY(std::holds_alternative<Error>(result));
    const Error &failure = std::get<Error>(result);
    QCOMPARE(failure.code(), error);
    QVERIFY2(failure.message.contains(inMessage), qPrintable(failure.message));
    QVERIFY(failure.message.size() < 200);
}

QTEST_GUILESS_MAIN(TestBoard)
#include "tst_board.moc"
