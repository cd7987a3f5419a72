// The bridge run in this process, with a board's setup the command line cannot give yet, between
// a real mosquitto broker and a board at the far end of a pty: the relays at start and at the
// board's return, a board that has gone quiet, the device config right after "online", and the
// QoS of what it keeps on the broker.
#include "bridge.h"
#include "bridgeclient.h"
#include "commandqueue.h"
#include "mqttclient.h"
#include "devicelink.h"
#include "mqtttest.h"
#include "testpty.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <memory>

using namespace varnok;
using varnok::testing::DeviceLink;
using namespace varnok::testing::mqtt;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(varnok::RelaysAtStart)

namespace {

const TopicNames Names{QStringLiteral("varnok"), QStringLiteral("b"),
                       QStringLiteral("homeassistant")};
const QByteArray DeviceTopic = "homeassistant/device/b/config";
const QByteArray AllOff = "O1D\rO2D\rO3D\rO4D\r";

// The bridge's parts as varnok-mqtt puts them together, for board "b".
class InProcessBridge
{
public:
    InProcessBridge(const TestBroker &broker, const QString &device, const BoardSetup &setup)
        : m_board(PortChoice(device))
    {
        m_client = bridgeClient(broker, Names, QStringLiteral("varnok-mqtt-b"));
        if (!m_client) {
            return;
        }
        m_bridge = std::make_unique<Bridge>(Names, *m_client, m_board, 10s, setup, QString());
        QObject::connect(m_bridge.get(), &Bridge::logged,
                         [this](const QString &line) { m_lines << line; });
    }

    // Starts it and waits until it is connected to the broker.
    bool start()
    {
        if (!m_bridge) {
            return false;
        }
        m_bridge->start();
        if (!QTest::qWaitFor([this] { return m_client->isConnected(); }, Patience)) {
            qWarning("The bridge did not connect to the broker; its log:\n%s", qPrintable(log()));
            return false;
        }
        return true;
    }

    bool stop()
    {
        QSignalSpy finished(m_bridge.get(), &Bridge::finished);
        m_bridge->stop();
        return finished.wait(Patience);
    }

    qsizetype count(const QString &text) const
    {
        return std::count_if(m_lines.cbegin(), m_lines.cend(),
                             [&](const QString &line) { return line.contains(text); });
    }
    QString log() const { return m_lines.join(u'\n'); }

private:
    CommandQueue m_board;
    std::unique_ptr<MqttClient> m_client;
    std::unique_ptr<Bridge> m_bridge;
    QStringList m_lines;
};

// What reaches the board's end of the line within `patience`, up to `count` bytes, while this
// process's event loop, the bridge's, runs.
QByteArray readWire(Pty &pty, qsizetype count, std::chrono::milliseconds patience = std::chrono::milliseconds(Patience))
{
    QByteArray bytes;
    QElapsedTimer waited;
    waited.start();
    while (bytes.size() < count && waited.elapsed() < patience.count()) {
        QTest::qWait(10);
        bytes += pty.readNow();
    }
    return bytes;
}

// What reaches it in a while: for what must not come.
QByteArray wireAfterAWhile(Pty &pty)
{
    QTest::qWait(300);
    return pty.readNow();
}

QByteArray relayState(int n)
{
    return "varnok/b/relay/" + QByteArray::number(n) + "/state";
}

QByteArray inputState(int n)
{
    return "varnok/b/input/" + QByteArray::number(n) + "/state";
}

// The payloads on `topic` among `messages`.
QList<QByteArray> payloadsOn(const QList<Message> &messages, const QByteArray &topic)
{
    QList<QByteArray> found;
    for (const Message &message : messages) {
        if (message.topic == topic) {
            found << message.payload;
        }
    }
    return found;
}

// The last payload on `topic` among `messages`, for a comparison that waits for it.
QByteArray lastOn(const QList<Message> &messages, const QByteArray &topic)
{
    const QList<QByteArray> found = payloadsOn(messages, topic);
    return found.isEmpty() ? QByteArray("(nothing yet)") : found.last();
}

// Every live message on the watched filters, with when it came.
struct Arrival
{
    QByteArray topic;
    QByteArray payload;
    qint64 at;
};

class Watcher
{
public:
    Watcher(const TestBroker &broker, const QStringList &filters)
        : m_filters(filters + QStringList{QString::fromUtf8(Probe)})
        , m_port(broker.port())
    {
        BrokerConnection connection;
        connection.host = QStringLiteral("127.0.0.1");
        connection.port = broker.port();
        connection.clientId = QStringLiteral("watcher");
        QString problem;
        m_client = MqttClient::create(connection, &problem);
        QObject::connect(m_client.get(), &MqttClient::connected, [this] {
            // What comes live comes unflagged, what the broker kept flagged retained.
            for (const QString &filter : m_filters) {
                m_client->subscribe(filter, MqttClient::RetainFlag::Cleared);
            }
        });
        QObject::connect(m_client.get(), &MqttClient::messageReceived,
                         [this](const QByteArray &topic, const QByteArray &payload, bool retained) {
                             if (!retained) {
                                 m_arrivals.append({topic, payload, m_clock.elapsed()});
                             }
                         });
        m_clock.start();
    }

    // Starts it and waits until it is subscribed: a probe published after it comes back.
    bool start()
    {
        m_client->start();
        const QDeadlineTimer deadline(Patience);
        while (!first(Probe.toByteArray())) {
            if (deadline.hasExpired() || !publish(m_port, QString::fromUtf8(Probe), "probe")) {
                return false;
            }
            QTest::qWait(100);
        }
        return true;
    }

    const QList<Arrival> &arrivals() const { return m_arrivals; }
    // The first message on `topic`, with `payload` if one is given.
    std::optional<Arrival> first(const QByteArray &topic, const QByteArray &payload = {}) const
    {
        const qsizetype at = indexOf(topic, payload);
        return at < 0 ? std::nullopt : std::optional<Arrival>(m_arrivals[at]);
    }
    qsizetype indexOf(const QByteArray &topic, const QByteArray &payload = {}) const
    {
        for (qsizetype i = 0; i < m_arrivals.size(); ++i) {
            if (m_arrivals[i].topic == topic &&
                (payload.isNull() || m_arrivals[i].payload == payload)) {
                return i;
            }
        }
        return -1;
    }

private:
    static constexpr QByteArrayView Probe = "test/watcher-probe";
    QStringList m_filters;
    quint16 m_port;
    std::unique_ptr<MqttClient> m_client;
    QList<Arrival> m_arrivals;
    QElapsedTimer m_clock;
};

} // namespace

class TestMqttStart : public QObject
{
    Q_OBJECT

private slots:
    void relaysAtStart_data();
    void relaysAtStart();
    void quietBoard_data();
    void quietBoard();
    void deviceConfigRightAfterOnline_data();
    void deviceConfigRightAfterOnline();
    void keptAtQos1();

private:
    const MosquittoLibrary m_library;
};

void TestMqttStart::relaysAtStart_data()
{
    QTest::addColumn<RelaysAtStart>("choice");
    QTest::addColumn<QByteArray>("firstStart");
    QTest::addColumn<QByteArray>("secondStart");
    QTest::addColumn<QByteArray>("atReturn");
    QTest::addColumn<QList<QByteArray>>("statesAfterRestart");

    QTest::newRow("unknown") << RelaysAtStart::Unknown << QByteArray() << QByteArray()
                             << QByteArray()
                             << QList<QByteArray>{"None", "None", "None", "None"};
    QTest::newRow("off") << RelaysAtStart::Off << AllOff << AllOff << AllOff
                         << QList<QByteArray>{"OFF", "OFF", "OFF", "OFF"};
    // Relays 2 and 4 were never switched: unknown they stay.
    QTest::newRow("restore") << RelaysAtStart::Restore << QByteArray()
                             << QByteArray("O1A\rO3D\r") << QByteArray("O1A\rO3D\r")
                             << QList<QByteArray>{"ON", "None", "OFF", "None"};
}

// Each choice across a restart of the bridge and the board's return: what goes on the wire,
// and what is published then.
void TestMqttStart::relaysAtStart()
{
    QFETCH(RelaysAtStart, choice);
    QFETCH(QByteArray, firstStart);
    QFETCH(QByteArray, secondStart);
    QFETCH(QByteArray, atReturn);
    QFETCH(QList<QByteArray>, statesAfterRestart);

    TestBroker broker;
    QVERIFY(broker.start());
    Subscriber watcher(broker, {"varnok/b/+/+/state", "varnok/b/availability", "homeassistant/#"});
    QVERIFY(watcher.waitUntilReady());
    auto first = std::make_unique<Pty>();
    Pty second;
    DeviceLink link(first->slavePath());
    BoardSetup setup;
    setup.relaysAtStart = choice;

    auto bridge = std::make_unique<InProcessBridge>(broker, link.path(), setup);
    QVERIFY(bridge->start());
    QTRY_COMPARE_WITH_TIMEOUT(watcher.payloads(DeviceTopic).size(), 1, Patience);
    QCOMPARE(firstStart.isEmpty() ? wireAfterAWhile(*first) : readWire(*first, firstStart.size()),
             firstStart);
    QVERIFY(publish(broker.port(), "varnok/b/relay/1/set", "ON"));
    QVERIFY(publish(broker.port(), "varnok/b/relay/3/set", "OFF"));
    QCOMPARE(readWire(*first, 8), QByteArray("O1A\rO3D\r"));
    QTRY_COMPARE_WITH_TIMEOUT(watcher.lastPayload(relayState(1)), QByteArray("ON"), Patience);
    QTRY_COMPARE_WITH_TIMEOUT(watcher.lastPayload(relayState(3)), QByteArray("OFF"), Patience);
    QVERIFY(bridge->stop());
    bridge.reset();

    const qsizetype before = watcher.messages().size();
    bridge = std::make_unique<InProcessBridge>(broker, link.path(), setup);
    QVERIFY(bridge->start());
    QTRY_COMPARE_WITH_TIMEOUT(watcher.payloads(DeviceTopic).size(), 2, Patience);
    QCOMPARE(secondStart.isEmpty() ? wireAfterAWhile(*first)
                                   : readWire(*first, secondStart.size()),
             secondStart);
    // The states from before the restart are the same: only news since it counts.
    for (int n = 1; n <= 4; ++n) {
        QTRY_COMPARE_WITH_TIMEOUT(lastOn(watcher.messages().mid(before), relayState(n)),
                                  statesAfterRestart[n - 1], Patience);
    }
    if (choice == RelaysAtStart::Restore) {
        // Nothing went out before the states were read back: the restored relays' first news
        // is the state commanded again, never an unknown that would have overwritten it.
        const QList<Message> restarted = watcher.messages().mid(before);
        QCOMPARE(payloadsOn(restarted, relayState(1)), QList<QByteArray>{"ON"});
        QCOMPARE(payloadsOn(restarted, relayState(3)), QList<QByteArray>{"OFF"});
        QCOMPARE(payloadsOn(restarted, relayState(2)), QList<QByteArray>{"None"});
    }

    // The board goes away and comes back on another device.
    first.reset();
    // The freed pty's number may go to another program's pty at once: the link must not lead
    // the bridge's retries there.
    QVERIFY(link.pointAt(link.path() + QStringLiteral(".gone")));
    QTRY_COMPARE_WITH_TIMEOUT(watcher.lastPayload("varnok/b/availability"),
                              QByteArray("offline"), Patience);
    const qsizetype away = watcher.messages().size();
    QVERIFY(link.pointAt(second.slavePath()));
    QTRY_COMPARE_WITH_TIMEOUT(watcher.lastPayload("varnok/b/availability"), QByteArray("online"),
                              Patience);
    QCOMPARE(atReturn.isEmpty() ? wireAfterAWhile(second) : readWire(second, atReturn.size()),
             atReturn);
    // A relay switched at the return is news once its command went out; the others keep the
    // state they had, which is told again by nobody.
    for (int n = 1; n <= 4; ++n) {
        if (atReturn.contains("O" + QByteArray::number(n))) {
            QTRY_COMPARE_WITH_TIMEOUT(lastOn(watcher.messages().mid(away), relayState(n)),
                                      statesAfterRestart[n - 1], Patience);
        } else {
            QCOMPARE(watcher.lastPayload(relayState(n)), statesAfterRestart[n - 1]);
        }
    }
    QVERIFY(bridge->stop());
}

void TestMqttStart::quietBoard_data()
{
    QTest::addColumn<int>("timeout"); // ms; 0: none

    QTest::newRow("no status timeout, the default") << 0;
    QTest::newRow("status timeout") << 1000;
}

// With a status timeout, a board that sends no status line for that long is offline and its
// inputs unknown, one log line each way; the next status line brings it back. A closed port is
// offline whatever the timeout, and an opened one online until the timeout says otherwise.
void TestMqttStart::quietBoard()
{
    QFETCH(int, timeout);

    TestBroker broker;
    QVERIFY(broker.start());
    Subscriber watcher(broker, {"varnok/b/availability", "varnok/b/input/+/state"});
    QVERIFY(watcher.waitUntilReady());
    auto first = std::make_unique<Pty>();
    Pty second;
    DeviceLink link(first->slavePath());
    BoardSetup setup;
    if (timeout > 0) {
        setup.statusTimeout = std::chrono::milliseconds(timeout);
    }
    InProcessBridge bridge(broker, link.path(), setup);
    QVERIFY(bridge.start());
    QVERIFY(first->write("IADDD\r"));
    QTRY_COMPARE_WITH_TIMEOUT(watcher.lastPayload(inputState(1)), QByteArray("ON"), Patience);
    QCOMPARE(watcher.lastPayload("varnok/b/availability"), QByteArray("online"));

    if (timeout == 0) {
        QTest::qWait(1500);
        QCOMPARE(watcher.payloads("varnok/b/availability"), QList<QByteArray>{"online"});
        QCOMPARE(watcher.lastPayload(inputState(1)), QByteArray("ON"));
        QCOMPARE(bridge.count("status line"), 0);
        return;
    }

    // A board that reports more often than the timeout stays online.
    for (int line = 0; line < 12; ++line) {
        QTest::qWait(timeout / 4);
        QVERIFY(first->write("IADDD\r"));
    }
    QCOMPARE(watcher.payloads("varnok/b/availability"), QList<QByteArray>{"online"});
    QCOMPARE(bridge.count("status line"), 0);

    QTRY_COMPARE_WITH_TIMEOUT(watcher.lastPayload("varnok/b/availability"),
                              QByteArray("offline"), Patience);
    for (int n = 1; n <= 4; ++n) {
        QTRY_COMPARE_WITH_TIMEOUT(watcher.lastPayload(inputState(n)), QByteArray("None"),
                                  Patience);
    }
    // Quiet for three timeouts more: still the one line, the one "offline".
    QTest::qWait(3 * timeout);
    QCOMPARE(bridge.count("No status line from the board for 1 s"), 1);
    QCOMPARE(watcher.payloads("varnok/b/availability"), (QList<QByteArray>{"online", "offline"}));

    QVERIFY(first->write("IDADD\r"));
    QTRY_COMPARE_WITH_TIMEOUT(watcher.lastPayload("varnok/b/availability"), QByteArray("online"),
                              Patience);
    QTRY_COMPARE_WITH_TIMEOUT(watcher.lastPayload(inputState(2)), QByteArray("ON"), Patience);
    QCOMPARE(watcher.lastPayload(inputState(1)), QByteArray("OFF"));
    QCOMPARE(bridge.count("The board sends status lines again"), 1);

    // Away: offline, and away is not quiet: no silence is told while the port is closed, and
    // nothing more is published. (On a slow machine the board may have been quiet for a moment
    // before it went away; that is told once, and offline once.)
    first.reset();
    // The freed pty's number may go to another program's pty at once: the link must not lead
    // the bridge's retries there.
    QVERIFY(link.pointAt(link.path() + QStringLiteral(".gone")));
    QTRY_COMPARE_WITH_TIMEOUT(watcher.lastPayload("varnok/b/availability"), QByteArray("offline"),
                              Patience);
    QTest::qWait(100);
    const qsizetype told = bridge.count("No status line from the board");
    const qsizetype published = watcher.payloads("varnok/b/availability").size();
    QCOMPARE(watcher.payloads("varnok/b/availability").mid(0, 4),
             (QList<QByteArray>{"online", "offline", "online", "offline"}));
    QCOMPARE(published, 4);
    QTest::qWait(3 * timeout);
    QCOMPARE(bridge.count("No status line from the board"), told);
    QCOMPARE(watcher.payloads("varnok/b/availability").size(), published);

    // Back on another device: online as it opens, offline once it has been quiet as long.
    QVERIFY(link.pointAt(second.slavePath()));
    QTRY_COMPARE_WITH_TIMEOUT(watcher.payloads("varnok/b/availability").mid(published),
                              (QList<QByteArray>{"online", "offline"}), Patience);
    QCOMPARE(bridge.count("No status line from the board"), told + 1);
}

void TestMqttStart::deviceConfigRightAfterOnline_data()
{
    QTest::addColumn<bool>("oldConfig");

    QTest::newRow("nothing to migrate") << false;
    QTest::newRow("an old per-part config to migrate") << true;
}

// The device config follows "online" as soon as the broker has handed over what it kept, not
// after a fixed second; an old config the broker keeps is still migrated with it.
void TestMqttStart::deviceConfigRightAfterOnline()
{
    QFETCH(bool, oldConfig);

    TestBroker broker;
    QVERIFY(broker.start());
    const QString oldTopic = QStringLiteral("homeassistant/switch/b/relay_1/config");
    if (oldConfig) {
        QVERIFY(publish(broker.port(), oldTopic,
                        R"({"name":"Relay 1","unique_id":"varnok_b_relay_1",)"
                        R"("state_topic":"varnok/b/relay/1/state"})",
                        true));
    }
    Watcher watcher(broker, {"varnok/b/availability", "homeassistant/#"});
    QVERIFY(watcher.start());
    Pty pty;
    InProcessBridge bridge(broker, pty.slavePath(), BoardSetup{});
    QVERIFY(bridge.start());
    QTRY_VERIFY_WITH_TIMEOUT(watcher.first(DeviceTopic).has_value(), Patience);
    const std::optional<Arrival> online = watcher.first("varnok/b/availability", "online");
    QVERIFY(online);
    const Arrival device = *watcher.first(DeviceTopic);
    // Ended by the round trip: the fall-back second would show as a gap of about a second.
    QVERIFY2(device.at - online->at < 900,
             qPrintable(QStringLiteral("the config came %1 ms after online; log:\n%2")
                            .arg(device.at - online->at)
                            .arg(bridge.log())));
    QCOMPARE(bridge.count("did not send back"), 0);
    if (oldConfig) {
        const std::optional<Arrival> migrate = watcher.first(oldTopic.toUtf8());
        QVERIFY(migrate);
        QCOMPARE(migrate->payload, QByteArray(R"({"migrate_discovery":true})"));
        QVERIFY(watcher.indexOf(oldTopic.toUtf8()) < watcher.indexOf(DeviceTopic));
        QCOMPARE(bridge.count("Moved 1 Home Assistant entities"), 1);
    }
}

// What the bridge keeps on the broker, its device config, availability and states, is kept at
// QoS 1: a subscriber at QoS 1 gets it so.
void TestMqttStart::keptAtQos1()
{
    TestBroker broker;
    QVERIFY(broker.start());
    Pty pty;
    InProcessBridge bridge(broker, pty.slavePath(), BoardSetup{});
    QVERIFY(bridge.start());
    const QStringList topics{QString::fromUtf8(DeviceTopic), "varnok/b/availability",
                             "varnok/b/relay/1/state", "varnok/b/input/4/state"};
    QProcess late;
    QStringList arguments{"-h", "127.0.0.1", "-p", QString::number(broker.port()), "-q", "1",
                          "--retained-only", "-C", QString::number(topics.size()), "-W", "5",
                          "-F", "%q %t"};
    for (const QString &topic : topics) {
        arguments << "-t" << topic;
    }
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            late.start("mosquitto_sub", arguments);
            return late.waitForFinished(Patience) && late.exitCode() == 0;
        }(),
        Patience);
    QStringList lines =
        QString::fromUtf8(late.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    lines.sort();
    QStringList expected;
    for (const QString &topic : topics) {
        expected << "1 " + topic;
    }
    expected.sort();
    QCOMPARE(lines, expected);
}

QTEST_GUILESS_MAIN(TestMqttStart)
#include "tst_mqttstart.moc"
