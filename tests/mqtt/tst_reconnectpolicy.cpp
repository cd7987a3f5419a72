// The MQTT client's reconnect policy, driven through whole stories of events in fake time: the
// back-off, the fall-back to MQTT 3.1.1, and a client id that another client takes over.
#include "reconnectpolicy.h"

#include <QTest>

#include <optional>

using namespace varnok;
using Tell = ReconnectPolicy::Tell;
using Ending = ReconnectPolicy::Ending;

namespace {

enum class Event
{
    AttemptFailed,
    Connected,
    HungUp,
    SessionTakenOver,
    EndedOther,
    RefusedMqtt5,
    Refused,
    Held,
    Finish
};

// One event at `at` ms and what the policy answers: what it tells (with the event's problem,
// or the take-over) and in how many ms it tries again.
struct Step
{
    Event event;
    int at;
    Tell tell = Tell::Nothing;
    std::optional<int> retryIn = std::nullopt;
    bool takenOver = false;
    QString problem = QStringLiteral("Connection refused.");
};

using Story = QList<Step>;

QString describe(const ReconnectPolicy::Next &next)
{
    return QStringLiteral("tell %1%2 \"%3\", retry %4")
        .arg(int(next.tell))
        .arg(next.takenOver ? QStringLiteral(" (taken over)") : QString())
        .arg(next.problem)
        .arg(next.retryIn ? QString::number(next.retryIn->count()) : QStringLiteral("none"));
}

ReconnectPolicy::Next happen(ReconnectPolicy &policy, const Step &step)
{
    const ReconnectPolicy::Time now{step.at};
    switch (step.event) {
    case Event::AttemptFailed:
        return policy.attemptFailed(step.problem, now);
    case Event::Connected:
        return policy.connected(now);
    case Event::HungUp:
        return policy.ended(Ending::Lost, step.problem, now);
    case Event::SessionTakenOver:
        return policy.ended(Ending::SessionTakenOver, step.problem, now);
    case Event::EndedOther:
        return policy.ended(Ending::Other, step.problem, now);
    case Event::RefusedMqtt5:
        return policy.refused(true);
    case Event::Refused:
        return policy.refused(false);
    case Event::Held:
        return policy.held(now);
    case Event::Finish:
        policy.finish();
        return {};
    }
    return {};
}

const QString Other = QStringLiteral("Host is down.");
const QString HungUpProblem = QStringLiteral("The connection was lost.");

} // namespace

Q_DECLARE_METATYPE(Story)

class TestReconnectPolicy : public QObject
{
    Q_OBJECT

private slots:
    void stories_data();
    void stories();
    void heldIsDueAMinuteAfterConnecting();
};

void TestReconnectPolicy::stories_data()
{
    QTest::addColumn<Story>("story");
    QTest::addColumn<bool>("mqtt311");

    using E = Event;
    QTest::newRow("a broker that stays away: 1, 2, 4 ... 30 s, told once")
        << Story{{E::AttemptFailed, 0, Tell::AttemptFailed, 1000},
                 {E::AttemptFailed, 1000, Tell::Nothing, 2000},
                 {E::AttemptFailed, 3000, Tell::Nothing, 4000},
                 {E::AttemptFailed, 7000, Tell::Nothing, 8000},
                 {E::AttemptFailed, 15000, Tell::Nothing, 16000},
                 {E::AttemptFailed, 31000, Tell::Nothing, 30000},
                 {E::AttemptFailed, 61000, Tell::Nothing, 30000}}
        << false;
    QTest::newRow("another problem is told; the back-off goes on")
        << Story{{E::AttemptFailed, 0, Tell::AttemptFailed, 1000},
                 {E::AttemptFailed, 1000, Tell::AttemptFailed, 2000, false, Other},
                 {E::AttemptFailed, 3000, Tell::AttemptFailed, 4000}}
        << false;
    QTest::newRow("a connection starts the back-off again, and the problem is told again")
        << Story{{E::AttemptFailed, 0, Tell::AttemptFailed, 1000},
                 {E::AttemptFailed, 1000, Tell::Nothing, 2000},
                 {E::Connected, 3000, Tell::Connected},
                 {E::EndedOther, 90000, Tell::Lost, 1000, false, Other},
                 {E::AttemptFailed, 91000, Tell::AttemptFailed, 2000}}
        << false;
    QTest::newRow("a refusal while connecting is told as a failed attempt")
        << Story{{E::Refused, 0},
                 {E::EndedOther, 0, Tell::AttemptFailed, 1000, false, Other},
                 {E::Refused, 1000},
                 {E::EndedOther, 1000, Tell::Nothing, 2000, false, Other}}
        << false;
    QTest::newRow("one quick hang-up is only a lost connection")
        << Story{{E::Connected, 0, Tell::Connected},
                 {E::HungUp, 500, Tell::Lost, 1000, false, HungUpProblem},
                 {E::Connected, 1500, Tell::Connected},
                 {E::HungUp, 61500, Tell::Lost, 1000, false, HungUpProblem}}
        << false;
    QTest::newRow("hang-ups a minute after connecting are no take-over")
        << Story{{E::Connected, 0, Tell::Connected},
                 {E::Held, 60000},
                 {E::HungUp, 60500, Tell::Lost, 1000, false, HungUpProblem},
                 {E::Connected, 61500, Tell::Connected},
                 {E::Held, 121500},
                 {E::HungUp, 121600, Tell::Lost, 1000, false, HungUpProblem}}
        << false;
    QTest::newRow("two quick hang-ups in a row: taken over, told once, backing off")
        << Story{{E::Connected, 0, Tell::Connected},
                 {E::HungUp, 500, Tell::Lost, 1000, false, HungUpProblem},
                 {E::Connected, 1500, Tell::Connected},
                 {E::HungUp, 2000, Tell::Lost, 1000, true, HungUpProblem},
                 {E::Connected, 3000},
                 {E::HungUp, 3500, Tell::Nothing, 2000, false, HungUpProblem},
                 {E::Connected, 5500},
                 {E::HungUp, 6000, Tell::Nothing, 4000, false, HungUpProblem},
                 {E::Connected, 10000},
                 {E::HungUp, 10500, Tell::Nothing, 8000, false, HungUpProblem},
                 {E::Connected, 18500},
                 {E::HungUp, 19000, Tell::Nothing, 16000, false, HungUpProblem},
                 {E::Connected, 35000},
                 {E::HungUp, 35500, Tell::Nothing, 30000, false, HungUpProblem}}
        << false;
    QTest::newRow("session taken over: told at the first, with no lost connection before")
        << Story{{E::Connected, 0, Tell::Connected},
                 {E::SessionTakenOver, 500, Tell::Lost, 1000, true},
                 {E::Connected, 1500},
                 {E::SessionTakenOver, 2000, Tell::Nothing, 2000},
                 {E::Connected, 4000},
                 {E::HungUp, 4100, Tell::Nothing, 4000, false, HungUpProblem}}
        << false;
    QTest::newRow("held a minute after the take-over: told, and 1 s again")
        << Story{{E::Connected, 0, Tell::Connected},
                 {E::SessionTakenOver, 100, Tell::Lost, 1000, true},
                 {E::Connected, 1100},
                 {E::Held, 61100, Tell::NoLongerTakenOver},
                 {E::HungUp, 70000, Tell::Lost, 1000, false, HungUpProblem},
                 {E::Connected, 71000, Tell::Connected},
                 {E::HungUp, 71500, Tell::Lost, 1000, false, HungUpProblem}}
        << false;
    QTest::newRow("while taken over, a refused attempt is told as itself")
        << Story{{E::Connected, 0, Tell::Connected},
                 {E::SessionTakenOver, 100, Tell::Lost, 1000, true},
                 {E::AttemptFailed, 1100, Tell::AttemptFailed, 2000},
                 {E::Connected, 3100},
                 {E::EndedOther, 3200, Tell::Lost, 4000, false, Other}}
        << false;
    QTest::newRow("MQTT 5 refused: 3.1.1 at once, told once, then as before")
        << Story{{E::RefusedMqtt5, 0, Tell::FellBackToMqtt311},
                 {E::EndedOther, 10, Tell::Nothing, 0, false, Other},
                 {E::RefusedMqtt5, 20},
                 {E::EndedOther, 30, Tell::AttemptFailed, 1000, false, Other},
                 {E::Connected, 1030, Tell::Connected}}
        << true;
    QTest::newRow("closing: no attempt, nothing told")
        << Story{{E::Connected, 0, Tell::Connected},
                 {E::Finish, 10},
                 {E::HungUp, 20, Tell::Nothing, std::nullopt, false, HungUpProblem},
                 {E::AttemptFailed, 30}}
        << false;
}

void TestReconnectPolicy::stories()
{
    QFETCH(Story, story);
    QFETCH(bool, mqtt311);

    ReconnectPolicy policy;
    for (qsizetype n = 0; n < story.size(); ++n) {
        const Step &step = story[n];
        const ReconnectPolicy::Next next = happen(policy, step);
        const bool told = step.tell == Tell::AttemptFailed || step.tell == Tell::Lost;
        const ReconnectPolicy::Next expected{
            step.tell, told && !step.takenOver ? step.problem : QString(), step.takenOver,
            step.retryIn ? std::optional(ReconnectPolicy::Time(*step.retryIn)) : std::nullopt};
        const QString got = describe(next);
        const QString want = describe(expected);
        QVERIFY2(
            got == want,
            qPrintable(
                QStringLiteral("step %1 at %2 ms: %3, not %4").arg(n).arg(step.at).arg(got, want)));
    }
    QCOMPARE(policy.protocol() == ReconnectPolicy::Protocol::Mqtt311, mqtt311);
}

void TestReconnectPolicy::heldIsDueAMinuteAfterConnecting()
{
    using ms = ReconnectPolicy::Time;
    ReconnectPolicy policy;
    QCOMPARE(policy.heldAt(), std::nullopt);
    policy.connected(ms(5000));
    QCOMPARE(policy.heldAt(), std::optional(ms(65000)));
    policy.held(ms(65000));
    QCOMPARE(policy.heldAt(), std::nullopt);
    policy.ended(Ending::Lost, HungUpProblem, ms(70000));
    QCOMPARE(policy.heldAt(), std::nullopt);
}

QTEST_GUILESS_MAIN(TestReconnectPolicy)
#include "tst_reconnectpolicy.moc"
