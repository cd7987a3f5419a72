#include "boardpicture.h"
#include "controlpanel.h"
#include "mscomm.h"
#include "patience.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace varnok;

// The whole road without hardware: the real window opens port 0, and every command crosses a
// real tty (on Windows the line inside the program) to the demo board, whose status lines come
// back the same way.
class TestDemoPort : public QObject
{
    Q_OBJECT

private slots:
    void worksTheDemoBoardEndToEnd();
};

void TestDemoPort::worksTheDemoBoardEndToEnd()
{
    ControlPanel window;
    QList<Error> errors;
    window.setErrorReport([&](const Error &error) { errors << error; });
    window.show();
    auto *picture = window.findChild<BoardPicture *>(QStringLiteral("Picture1"));
    auto *command1 = window.findChild<QPushButton *>(QStringLiteral("Command1"));
    auto *port = window.findChild<MSComm *>(QStringLiteral("MSComm1"));
    const auto click = [&](const QString &name) {
        QTest::mouseClick(window.findChild<QPushButton *>(name), Qt::LeftButton);
    };

    auto *field = window.findChild<QLineEdit *>(QStringLiteral("Text1"));
    field->clear();
    QTest::keyClicks(field, QStringLiteral("0"));
    click(QStringLiteral("Command1"));
    QCOMPARE(command1->text(), QStringLiteral("Close"));
#ifdef Q_OS_WIN
    QCOMPARE(port->description(), QStringLiteral("Port 0 (demo board)"));
#else
    QVERIFY(port->device().startsWith(QStringLiteral("/dev/pts/")));
#endif
    // The board's start line: every input off.
    QTRY_COMPARE_WITH_TIMEOUT(picture->lamp(0), LampState::Off, testing::Patience);

    // The relay lamp follows the click at once; the input wired to that relay follows with the
    // board's next status line.
    const struct
    {
        const char *button;
        int relayLamp;
        int inputLamp;
        LampState state;
    } clicks[] = {
        {"OutOn0", 4, 0, LampState::On},   {"OutOn1", 5, 1, LampState::On},
        {"OutOn2", 6, 2, LampState::On},   {"OutOn3", 7, 3, LampState::On},
        {"CmdOff0", 4, 0, LampState::Off}, {"CmdOff2", 6, 2, LampState::Off},
    };
    for (const auto &c : clicks) {
        click(QLatin1StringView(c.button));
        QCOMPARE(picture->lamp(c.relayLamp), c.state);
        QTRY_COMPARE_WITH_TIMEOUT(picture->lamp(c.inputLamp), c.state, testing::Patience);
    }
    const QList<LampState> expected{LampState::Off, LampState::On, LampState::Off, LampState::On,
                                    LampState::Off, LampState::On, LampState::Off, LampState::On};
    const auto lamps = [&] {
        QList<LampState> states;
        for (int i = 0; i < 8; ++i) {
            states << picture->lamp(i);
        }
        return states;
    };
    QCOMPARE(lamps(), expected);

    const QString device = port->device();
    click(QStringLiteral("Command1"));
    QCOMPARE(command1->text(), QStringLiteral("Open"));
    QCOMPARE(lamps(), expected);
#ifndef Q_OS_WIN
    // Closing ended the demo board and its device with it.
    QVERIFY(!QFile::exists(device));
#endif

    click(QStringLiteral("Command1"));
    QCOMPARE(command1->text(), QStringLiteral("Close"));
    QCOMPARE(lamps(), expected);
    QVERIFY(errors.isEmpty());
}

QTEST_MAIN(TestDemoPort)
#include "tst_demoport.moc"
