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

    // The bytes as they arrive, one entry a read; the commands carried out; every status line
    // sent in reply; the relays afterwards.
    const auto row = [](const char *name, const QList<QByteArray> &reads,
                        const QList<QByteArray> &commands, const char *sent, const char *relays) {
        QTest::newRow(name) << reads << commands << QByteArray(sent) << QByteArray(relays);
    };

    row("whole command in one read", {"O1A\r"}, {"O1A\r"}, "IADDD\r", "ADDD");
    row("one byte per read", {"O", "3", "A", "\r"}, {"O3A\r"}, "IDDAD\r", "DDAD");
    const QByteArray command("O4A\r");
    const char *const splits[] = {"command split after the O", "command split after the digit",
                                  "command split after the action"};
    for (int at = 1; at <= 3; ++at) {
        row(splits[at - 1], {command.first(at), command.sliced(at)}, {command}, "IDDDA\r", "DDDA");
    }
    row("two commands in one read", {"O1A\rO2A\r"}, {"O1A\r", "O2A\r"}, "IADDD\rIAADD\r", "AADD");
    row("second command split across reads", {"O1A\rO2", "A\r"}, {"O1A\r", "O2A\r"},
        "IADDD\rIAADD\r", "AADD");
    row("switching off again", {"O2A\r", "O2D\r"}, {"O2A\r", "O2D\r"}, "IDADD\rIDDDD\r", "DDDD");
    row("repeated command is carried out and answered again", {"O1A\rO1A\r"}, {"O1A\r", "O1A\r"},
        "IADDD\rIADDD\r", "ADDD");
    row("all four outputs", {"O1A\rO2A\r", "O3A\rO4A\r"}, {"O1A\r", "O2A\r", "O3A\r", "O4A\r"},
        "IADDD\rIAADD\rIAAAD\rIAAAA\r", "AAAA");
    row("empty reads around a command", {"", "O1A\r", ""}, {"O1A\r"}, "IADDD\r", "ADDD");
    row("garbage before a command", {"xyz\r\nIADDD\rA1\r", "O4A\r"}, {"O4A\r"}, "IDDDA\r", "DDDA");
    row("garbage between commands", {"O1A\r??\r\n", "1A\rO2A\r"}, {"O1A\r", "O2A\r"},
        "IADDD\rIAADD\r", "AADD");
    row("second O resynchronises", {"OO1A\r"}, {"O1A\r"}, "IADDD\r", "ADDD");
    row("O after the digit starts a new command", {"O1O2A\r"}, {"O2A\r"}, "IDADD\r", "DADD");
    row("O in place of the carriage return starts a new command", {"O1AO3A\r"}, {"O3A\r"},
        "IDDAD\r", "DDAD");
    row("O at the end of a read starts a new command", {"O1O", "2A\r"}, {"O2A\r"}, "IDADD\r",
        "DADD");
    row("output digit 5 is ignored", {"O5A\r"}, {}, "", "DDDD");
    row("output digit 0 is ignored", {"O0A\r"}, {}, "", "DDDD");
    row("unknown action is ignored", {"O1X\r"}, {}, "", "DDDD");
    row("lower-case action is ignored", {"O1a\r"}, {}, "", "DDDD");
    row("lower-case o is not a command", {"o1A\r"}, {}, "", "DDDD");
    row("line feed instead of carriage return is ignored", {"O1A\n"}, {}, "", "DDDD");
    row("line feed after the carriage return is harmless", {"O1A\r\nO2A\r\n"}, {"O1A\r", "O2A\r"},
        "IADDD\rIAADD\r", "AADD");
    row("missing carriage return waits for it", {"O1A"}, {}, "", "DDDD");
    row("carriage return alone after a broken command", {"O1", "\r", "A\r"}, {}, "", "DDDD");
    row("NUL inside a command", {QByteArray("O1\0A\r", 5), QByteArray("O2\0", 3), "O2A\r"},
        {"O2A\r"}, "IDADD\r", "DADD");
    row("bytes with the high bit set", {"\xcf\x31\x41\r", "\x80O3A\r"}, {"O3A\r"}, "IDDAD\r",
        "DDAD");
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

    // Commands, then inputs toggled by hand, then more commands; the relays, the inputs and
    // the numbers of the inputs still wired afterwards.
    const auto row = [](const char *name, const char *before, const QList<int> &toggles,
                        const char *after, const char *relays, const char *inputs,
                        const char *wired) {
        QTest::newRow(name) << QByteArray(before) << toggles << QByteArray(after)
                            << QByteArray(relays) << QByteArray(inputs) << QByteArray(wired);
    };

    row("new board is all off and wired", "", {}, "", "DDDD", "DDDD", "1234");
    row("input follows its relay on", "O2A\r", {}, "", "DADD", "DADD", "1234");
    row("input follows its relay off again", "O2A\rO4A\rO2D\r", {}, "", "DDDA", "DDDA", "1234");
    row("toggled input turns on without its relay", "", {3}, "", "DDDD", "DDAD", "124");
    row("toggled input ignores its relay switching on and off", "", {3}, "O3A\rO3D\r", "DDDD",
        "DDAD", "124");
    row("toggling an input that is on turns it off and keeps it off", "O4A\r", {4}, "O4D\rO4A\r",
        "DDDA", "DDDD", "123");
    row("toggling twice restores the state but stays unwired", "", {2, 2}, "O2A\r", "DADD", "DDDD",
        "134");
    row("other inputs stay wired", "", {1}, "O2A\rO3A\r", "DAAD", "AAAD", "234");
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
