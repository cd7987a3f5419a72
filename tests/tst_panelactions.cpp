#include "fakeport.h"
#include "panelactions.h"

#include <QTest>

using namespace varnok;

namespace {

class FakeView : public PanelView
{
public:
    QString caption() const override { return shownCaption; }
    void setCaption(const QString &caption) override { shownCaption = caption; }
    QString portText() const override { return text; }
    void setLamp(int index, bool on) override
    {
        lamps << QStringLiteral("%1%2").arg(index).arg(on ? "+" : "-");
    }
    void reportError(const Error &error) override { errors << error.code(); }

    QString shownCaption = QStringLiteral("Open");
    QString text = QStringLiteral("1");
    QStringList lamps;
    QList<int> errors;
};

struct Fixture
{
    FakeView view;
    FakePort port;
    PanelActions actions{view, port, [this] { port.pause(); }};
};

Error someError(ErrorNumber number)
{
    return {number, QStringLiteral("failed")};
}

} // namespace

class TestPanelActions : public QObject
{
    Q_OBJECT

private slots:
    void openAndClose();
    void openErrors_data();
    void openErrors();
    void switchOutputs_data();
    void switchOutputs();
    void pausesFallBetweenTheCharacters();
    void switchingTwiceSendsTwice();
    void outputWhileClosed();
    void writeFailsMidCommand();
    void deviceLostIsReportedOnce();
    void notices_data();
    void notices();
    void statusLinesSetAllFourInputLamps();
};

void TestPanelActions::openAndClose()
{
    Fixture f;
    f.view.text = QStringLiteral(" 3 ");
    f.actions.Command1_Click();
    QCOMPARE(f.port.calls, (QStringList{"CommPort=3", "PortOpen=true"}));
    QCOMPARE(f.view.shownCaption, QStringLiteral("Close"));

    // Edits while open count at the next opening only.
    f.view.text = QStringLiteral("4");
    f.actions.Command1_Click();
    QCOMPARE(f.port.calls.last(), QStringLiteral("PortOpen=false"));
    QCOMPARE(f.view.shownCaption, QStringLiteral("Open"));
    f.actions.Command1_Click();
    QCOMPARE(f.port.calls.mid(3), (QStringList{"CommPort=4", "PortOpen=true"}));
    QVERIFY(f.view.lamps.isEmpty());
    QVERIFY(f.view.errors.isEmpty());
}

void TestPanelActions::openErrors_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("failCommPort");
    QTest::addColumn<bool>("failOpen");
    QTest::addColumn<int>("error");
    QTest::addColumn<QStringList>("calls");
    const QStringList none;
    QTest::newRow("empty field") << "" << false << false << 101 << none;
    QTest::newRow("letters") << "abc" << false << false << 101 << none;
    QTest::newRow("out of range") << "40000" << false << false << 102 << none;
    QTest::newRow("number refused") << "9" << true << false << 201 << QStringList{"CommPort=9"};
    QTest::newRow("port cannot be opened")
        << "2" << false << true << 205 << QStringList{"CommPort=2", "PortOpen=true"};
}

void TestPanelActions::openErrors()
{
    QFETCH(QString, text);
    QFETCH(bool, failCommPort);
    QFETCH(bool, failOpen);
    QFETCH(int, error);
    QFETCH(QStringList, calls);
    Fixture f;
    f.view.text = text;
    if (failCommPort) {
        f.port.failCommPort = someError(ErrorNumber::PortNumberRefused);
    }
    if (failOpen) {
        f.port.failOpen = someError(ErrorNumber::PortInUse);
    }
    f.actions.Command1_Click();
    QCOMPARE(f.view.errors, QList<int>{error});
    QCOMPARE(f.port.calls, calls);
    QCOMPARE(f.view.shownCaption, QStringLiteral("Open"));
    QVERIFY(!f.port.isOpen);
}

void TestPanelActions::switchOutputs_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("on");
    QTest::addColumn<QStringList>("written");
    QTest::addColumn<QString>("lamp");
    QTest::newRow("On 0") << 0 << true << QStringList{"O", "1", "A", "\r"} << "4+";
    QTest::newRow("Off 0") << 0 << false << QStringList{"O", "1", "D", "\r"} << "4-";
    QTest::newRow("On 1") << 1 << true << QStringList{"O", "2", "A", "\r"} << "5+";
    QTest::newRow("Off 1") << 1 << false << QStringList{"O", "2", "D", "\r"} << "5-";
    QTest::newRow("On 2") << 2 << true << QStringList{"O", "3", "A", "\r"} << "6+";
    QTest::newRow("Off 2") << 2 << false << QStringList{"O", "3", "D", "\r"} << "6-";
    QTest::newRow("On 3") << 3 << true << QStringList{"O", "4", "A", "\r"} << "7+";
    QTest::newRow("Off 3") << 3 << false << QStringList{"O", "4", "D", "\r"} << "7-";
}

void TestPanelActions::switchOutputs()
{
    QFETCH(int, index);
    QFETCH(bool, on);
    QFETCH(QStringList, written);
    QFETCH(QString, lamp);
    Fixture f;
    f.port.isOpen = true;
    on ? f.actions.OutOn_Click(qint16(index)) : f.actions.CmdOff_Click(qint16(index));
    QCOMPARE(f.port.written, written);
    QCOMPARE(f.view.lamps, QStringList{lamp});
    QVERIFY(f.view.errors.isEmpty());
}

// The board needs a pause after each of the first three characters, and none follows the
// carriage return.
void TestPanelActions::pausesFallBetweenTheCharacters()
{
    Fixture f;
    f.port.isOpen = true;
    f.actions.OutOn_Click(0);
    QCOMPARE(f.port.steps, (QStringList{"O", "pause", "1", "pause", "A", "pause", "\r"}));
    f.port.steps.clear();
    f.actions.CmdOff_Click(3);
    QCOMPARE(f.port.steps, (QStringList{"O", "pause", "4", "pause", "D", "pause", "\r"}));
}

void TestPanelActions::switchingTwiceSendsTwice()
{
    Fixture f;
    f.port.isOpen = true;
    f.actions.OutOn_Click(1);
    f.actions.OutOn_Click(1);
    QCOMPARE(f.port.written.join(QString()), QStringLiteral("O2A\rO2A\r"));
    QCOMPARE(f.view.lamps, (QStringList{"5+", "5+"}));
}

void TestPanelActions::outputWhileClosed()
{
    Fixture f;
    f.actions.OutOn_Click(0);
    f.actions.CmdOff_Click(3);
    QCOMPARE(f.view.errors, (QList<int>{301, 301}));
    QVERIFY(f.port.written.isEmpty());
    QVERIFY(f.view.lamps.isEmpty());
}

void TestPanelActions::writeFailsMidCommand()
{
    Fixture f;
    f.port.isOpen = true;
    f.port.failOutputAt = 2;
    f.port.failOutput = someError(ErrorNumber::WriteFailed);
    f.actions.OutOn_Click(0);
    QCOMPARE(f.port.steps, (QStringList{"O", "pause", "1", "pause"}));
    QCOMPARE(f.view.errors, QList<int>{302});
    QVERIFY(f.view.lamps.isEmpty());
}

void TestPanelActions::deviceLostIsReportedOnce()
{
    Fixture f;
    f.actions.Command1_Click();
    f.port.failOutputAt = 1;
    f.port.failOutput = someError(ErrorNumber::DeviceLost);
    f.actions.CmdOff_Click(2);
    QVERIFY(f.view.errors.isEmpty());
    QVERIFY(f.view.lamps.isEmpty());

    f.port.isOpen = false;
    f.actions.MSComm1_Lost(someError(ErrorNumber::DeviceLost));
    QCOMPARE(f.view.errors, QList<int>{304});
    QCOMPARE(f.view.shownCaption, QStringLiteral("Open"));
}

void TestPanelActions::notices_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("reads");
    QTest::addColumn<QStringList>("lamps");
    QTest::addColumn<QStringList>("nextLamps");
    const QStringList line{"0+", "1-", "2-", "3+"};
    QTest::newRow("characters received") << 2 << 1 << line << QStringList();
    QTest::newRow("any other code reads nothing") << 1 << 0 << QStringList() << line;
}

void TestPanelActions::notices()
{
    QFETCH(int, code);
    QFETCH(int, reads);
    QFETCH(QStringList, lamps);
    QFETCH(QStringList, nextLamps);
    Fixture f;
    f.port.waiting = QStringLiteral("IADDA\r");
    f.port.event = qint16(code);
    f.actions.MSComm1_OnComm();
    QCOMPARE(f.port.reads, reads);
    QCOMPARE(f.view.lamps, lamps);

    // Whatever was left waiting comes with the next receive notice.
    f.port.event = CommEvents::comEvReceive;
    f.view.lamps.clear();
    f.actions.MSComm1_OnComm();
    QCOMPARE(f.view.lamps, nextLamps);
}

void TestPanelActions::statusLinesSetAllFourInputLamps()
{
    Fixture f;
    f.actions.ShowInputs(QStringLiteral("IAAA"));
    QVERIFY(f.view.lamps.isEmpty());
    f.actions.ShowInputs(QStringLiteral("A\rIDD"));
    QCOMPARE(f.view.lamps, (QStringList{"0+", "1+", "2+", "3+"}));
    f.view.lamps.clear();
    f.actions.ShowInputs(QStringLiteral("DD\r\r"));
    QCOMPARE(f.view.lamps, (QStringList{"0-", "1-", "2-", "3-", "0-", "1-", "2-", "3-"}));

    // Opening starts from a clean line: a piece from before it is not joined to the next.
    f.actions.ShowInputs(QStringLiteral("IAA"));
    f.actions.Command1_Click();
    f.view.lamps.clear();
    f.actions.ShowInputs(QStringLiteral("IDDDA\r"));
    QCOMPARE(f.view.lamps, (QStringList{"0-", "1-", "2-", "3+"}));
}

QTEST_GUILESS_MAIN(TestPanelActions)
#include "tst_panelactions.moc"
