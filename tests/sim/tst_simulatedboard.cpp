#include "simulatedboard.h"

#include <QTest>

#include <initializer_list>

using varnok::SimulatedBoard;

namespace {

// "ADDA": relays 1 to 4, "A" for on.
QByteArray relayStates(const SimulatedBoard &board)
{
    QByteArray states;
    for (int number = 1; number <= SimulatedBoard::ChannelCount; ++number) {
        states.append(board.relay(number) ? 'A' : 'D');
    }
    return states;
}

QByteArray inputStates(const SimulatedBoard &board)
{
    QByteArray states;
    for (int number = 1; number <= SimulatedBoard::ChannelCount; ++number) {
        states.append(board.input(number) ? 'A' : 'D');
    }
    return states;
}

QByteArray wiredInputs(const SimulatedBoard &board)
{
    QByteArray wired;
    for (int number = 1; number <= SimulatedBoard::ChannelCount; ++number) {
        if (board.isInputWired(number)) {
            wired.append(static_cast<char>('0' + number));
        }
    }
    return wired;
}

} // namespace

class TestSimulatedBoard : public QObject
{
    Q_OBJECT

private slots:
    void receive_data();
    void receive();
    void wiring_data();
    void wiring();
    void numbersOutsideOneToFourAreRejected();
};

void TestSimulatedBoard::receive_data()
{
    QTest::addColumn<QList<QByteArray>>("reads");
    QTest::addColumn<QList<QByteArray>>("commands");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QByteArray>("relays");

    using Bytes = QList<QByteArray>;
    QTest::newRow("whole command in one read")
        << Bytes{"O1A\r"} << Bytes{"O1A\r"} << QByteArray("IADDD\r") << QByteArray("ADDD");
    QTest::newRow("one byte per read")
        << Bytes{"O", "3", "A", "\r"} << Bytes{"O3A\r"} << QByteArray("IDDAD\r")
        << QByteArray("DDAD");
    const char *const splits[] = {"command split after the O", "command split after the digit",
                                  "command split after the action"};
    for (int at = 1; at <= 3; ++at) {
        const QByteArray command("O4A\r");
        QTest::newRow(splits[at - 1]) << Bytes{command.first(at), command.sliced(at)}
                                      << Bytes{command} << QByteArray("IDDDA\r")
                                      << QByteArray("DDDA");
    }
    QTest::newRow("two commands in one read")
        << Bytes{"O1A\rO2A\r"} << Bytes{"O1A\r", "O2A\r"} << QByteArray("IADDD\rIAADD\r")
        << QByteArray("AADD");
    QTest::newRow("second command split across reads")
        << Bytes{"O1A\rO2", "A\r"} << Bytes{"O1A\r", "O2A\r"} << QByteArray("IADDD\rIAADD\r")
        << QByteArray("AADD");
    QTest::newRow("switching off again")
        << Bytes{"O2A\r", "O2D\r"} << Bytes{"O2A\r", "O2D\r"} << QByteArray("IDADD\rIDDDD\r")
        << QByteArray("DDDD");
    QTest::newRow("repeated command is carried out and answered again")
        << Bytes{"O1A\rO1A\r"} << Bytes{"O1A\r", "O1A\r"} << QByteArray("IADDD\rIADDD\r")
        << QByteArray("ADDD");
    QTest::newRow("all four outputs")
        << Bytes{"O1A\rO2A\r", "O3A\rO4A\r"} << Bytes{"O1A\r", "O2A\r", "O3A\r", "O4A\r"}
        << QByteArray("IADDD\rIAADD\rIAAAD\rIAAAA\r") << QByteArray("AAAA");
    QTest::newRow("empty reads around a command")
        << Bytes{"", "O1A\r", ""} << Bytes{"O1A\r"} << QByteArray("IADDD\r")
        << QByteArray("ADDD");
    QTest::newRow("garbage before a command")
        << Bytes{"xyz\r\nIADDD\rA1\r", "O4A\r"} << Bytes{"O4A\r"} << QByteArray("IDDDA\r")
        << QByteArray("DDDA");
    QTest::newRow("garbage between commands")
        << Bytes{"O1A\r??\r\n", "1A\rO2A\r"} << Bytes{"O1A\r", "O2A\r"}
        << QByteArray("IADDD\rIAADD\r") << QByteArray("AADD");
    QTest::newRow("second O resynchronises")
        << Bytes{"OO1A\r"} << Bytes{"O1A\r"} << QByteArray("IADDD\r") << QByteArray("ADDD");
    QTest::newRow("O after the digit starts a new command")
        << Bytes{"O1O2A\r"} << Bytes{"O2A\r"} << QByteArray("IDADD\r") << QByteArray("DADD");
    QTest::newRow("O in place of the carriage return starts a new command")
        << Bytes{"O1AO3A\r"} << Bytes{"O3A\r"} << QByteArray("IDDAD\r") << QByteArray("DDAD");
    QTest::newRow("O at the end of a read starts a new command")
        << Bytes{"O1O", "2A\r"} << Bytes{"O2A\r"} << QByteArray("IDADD\r") << QByteArray("DADD");
    QTest::newRow("output digit 5 is ignored")
        << Bytes{"O5A\r"} << Bytes{} << QByteArray() << QByteArray("DDDD");
    QTest::newRow("output digit 0 is ignored")
        << Bytes{"O0A\r"} << Bytes{} << QByteArray() << QByteArray("DDDD");
    QTest::newRow("unknown action is ignored")
        << Bytes{"O1X\r"} << Bytes{} << QByteArray() << QByteArray("DDDD");
    QTest::newRow("lower-case action is ignored")
        << Bytes{"O1a\r"} << Bytes{} << QByteArray() << QByteArray("DDDD");
    QTest::newRow("lower-case o is not a command")
        << Bytes{"o1A\r"} << Bytes{} << QByteArray() << QByteArray("DDDD");
    QTest::newRow("line feed instead of carriage return is ignored")
        << Bytes{"O1A\n"} << Bytes{} << QByteArray() << QByteArray("DDDD");
    QTest::newRow("line feed after the carriage return is harmless")
        << Bytes{"O1A\r\nO2A\r\n"} << Bytes{"O1A\r", "O2A\r"} << QByteArray("IADDD\rIAADD\r")
        << QByteArray("AADD");
    QTest::newRow("missing carriage return waits for it")
        << Bytes{"O1A"} << Bytes{} << QByteArray() << QByteArray("DDDD");
    QTest::newRow("carriage return alone after a broken command")
        << Bytes{"O1", "\r", "A\r"} << Bytes{} << QByteArray() << QByteArray("DDDD");
    QTest::newRow("NUL inside a command")
        << Bytes{QByteArray("O1\0A\r", 5), QByteArray("O2\0", 3), "O2A\r"} << Bytes{"O2A\r"}
        << QByteArray("IDADD\r") << QByteArray("DADD");
    QTest::newRow("bytes with the high bit set")
        << Bytes{"\xcf\x31\x41\r", "\x80O3A\r"} << Bytes{"O3A\r"} << QByteArray("IDDAD\r")
        << QByteArray("DDAD");
}

// Every row is also fed joined into one read and one byte per read: the result must not depend
// on how the bytes arrived.
void TestSimulatedBoard::receive()
{
    QFETCH(QList<QByteArray>, reads);
    QFETCH(QList<QByteArray>, commands);
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, relays);

    const QByteArray joined = reads.join();
    QList<QByteArray> oneByteEach;
    for (const char byte : joined) {
        oneByteEach.append(QByteArray(1, byte));
    }

    const std::initializer_list<std::pair<const char *, QList<QByteArray>>> pacings = {
        {"as in the row", reads}, {"in one read", {joined}}, {"one byte per read", oneByteEach}};
    for (const auto &[pacing, chunks] : pacings) {
        SimulatedBoard board;
        QList<QByteArray> carriedOut;
        QByteArray replies;
        for (const QByteArray &chunk : chunks) {
            for (const SimulatedBoard::Reply &reply : board.receive(chunk)) {
                carriedOut.append(reply.command);
                replies.append(reply.statusLine);
            }
        }
        const QByteArray context = QByteArray("fed ") + pacing;
        QVERIFY2(carriedOut == commands, context);
        QVERIFY2(replies == sent, context);
        QVERIFY2(relayStates(board) == relays, context);
        // Every input is wired here, so the status line shows the relays.
        QVERIFY2(board.statusLine() == "I" + relays + "\r", context);
    }
}

void TestSimulatedBoard::wiring_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QList<int>>("toggles");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<QByteArray>("relays");
    QTest::addColumn<QByteArray>("inputs");
    QTest::addColumn<QByteArray>("wired");

    QTest::newRow("new board is all off and wired")
        << QByteArray() << QList<int>{} << QByteArray() << QByteArray("DDDD")
        << QByteArray("DDDD") << QByteArray("1234");
    QTest::newRow("input follows its relay on")
        << QByteArray("O2A\r") << QList<int>{} << QByteArray() << QByteArray("DADD")
        << QByteArray("DADD") << QByteArray("1234");
    QTest::newRow("input follows its relay off again")
        << QByteArray("O2A\rO4A\rO2D\r") << QList<int>{} << QByteArray() << QByteArray("DDDA")
        << QByteArray("DDDA") << QByteArray("1234");
    QTest::newRow("toggled input turns on without its relay")
        << QByteArray() << QList<int>{3} << QByteArray() << QByteArray("DDDD")
        << QByteArray("DDAD") << QByteArray("124");
    QTest::newRow("toggled input ignores its relay switching on and off")
        << QByteArray() << QList<int>{3} << QByteArray("O3A\rO3D\r") << QByteArray("DDDD")
        << QByteArray("DDAD") << QByteArray("124");
    QTest::newRow("toggling an input that is on turns it off and keeps it off")
        << QByteArray("O4A\r") << QList<int>{4} << QByteArray("O4D\rO4A\r")
        << QByteArray("DDDA") << QByteArray("DDDD") << QByteArray("123");
    QTest::newRow("toggling twice restores the state but stays unwired")
        << QByteArray() << QList<int>{2, 2} << QByteArray("O2A\r") << QByteArray("DADD")
        << QByteArray("DDDD") << QByteArray("134");
    QTest::newRow("other inputs stay wired")
        << QByteArray() << QList<int>{1} << QByteArray("O2A\rO3A\r") << QByteArray("DAAD")
        << QByteArray("AAAD") << QByteArray("234");
}

void TestSimulatedBoard::wiring()
{
    QFETCH(QByteArray, before);
    QFETCH(QList<int>, toggles);
    QFETCH(QByteArray, after);
    QFETCH(QByteArray, relays);
    QFETCH(QByteArray, inputs);
    QFETCH(QByteArray, wired);

    SimulatedBoard board;
    board.receive(before);
    for (const int number : toggles) {
        QVERIFY(board.toggleInput(number));
    }
    const QList<SimulatedBoard::Reply> replies = board.receive(after);

    QCOMPARE(relayStates(board), relays);
    QCOMPARE(inputStates(board), inputs);
    QCOMPARE(wiredInputs(board), wired);
    const QByteArray line = "I" + inputs + "\r";
    QCOMPARE(board.statusLine(), line);
    if (!replies.isEmpty()) {
        QCOMPARE(replies.last().statusLine, line);
    }
}

void TestSimulatedBoard::numbersOutsideOneToFourAreRejected()
{
    SimulatedBoard board;
    board.receive("O1A\rO4A\r");
    for (const int number : {-1, 0, 5, 100}) {
        QVERIFY(!board.toggleInput(number));
        QVERIFY(!board.relay(number));
        QVERIFY(!board.input(number));
        QVERIFY(!board.isInputWired(number));
    }
    QCOMPARE(board.statusLine(), QByteArray("IADDA\r"));
    QCOMPARE(wiredInputs(board), QByteArray("1234"));
}

QTEST_GUILESS_MAIN(TestSimulatedBoard)
#include "tst_simulatedboard.moc"
