// The bridge with a board set up as its owner sets one up, between a real mosquitto broker and
// a board at the far end of a pty, the bridge's own classes in this process: what its retained
// device config carries, and inverted inputs. The program takes the setup from the board's
// config file; tst_mqttha holds the program's config against Home Assistant's keys.
#include "bridge.h"
#include "bridgeclient.h"
#include "commandqueue.h"
#include "mqttclient.h"
#include "mqtttest.h"
#include "testpty.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <chrono>
#include <memory>

using namespace varnok;
using namespace varnok::testing::mqtt;
using namespace std::chrono_literals;

namespace {

const TopicNames Names{QStringLiteral("varnok"), QStringLiteral("b"),
                       QStringLiteral("homeassistant")};

// A broker, a board on a pty and a bridge for it with `setup`.
struct Rig
{
    TestBroker broker;
    Pty pty;
    std::unique_ptr<MqttClient> client;
    std::unique_ptr<CommandQueue> board;
    std::unique_ptr<Bridge> bridge;

    bool start(const BoardSetup &setup, const QString &serialNumber)
    {
        if (!broker.start() || !pty.isValid()) {
            return false;
        }
        client = bridgeClient(broker, Names, QStringLiteral("tst_bridgesetup"));
        if (!client) {
            return false;
        }
        board = std::make_unique<CommandQueue>(PortChoice(pty.slavePath()));
        bridge = std::make_unique<Bridge>(Names, *client, *board, 10s, setup, serialNumber);
        bridge->start();
        return true;
    }
};

// The device config as the broker keeps it, once the bridge has announced the board.
QJsonObject retainedConfig(const TestBroker &broker)
{
    const QByteArray topic = "homeassistant/device/b/config";
    Subscriber watcher(broker, {QString::fromUtf8(topic)});
    if (!watcher.waitUntilReady()) {
        return {};
    }
    const QDeadlineTimer deadline(Patience);
    while (!watcher.last(topic) && !deadline.hasExpired()) {
        QTest::qWait(20);
    }
    Subscriber late(broker, {QString::fromUtf8(topic)});
    if (!late.waitUntilReady()) {
        return {};
    }
    const std::optional<Message> config = late.last(topic);
    return config && config->retained ? QJsonDocument::fromJson(config->payload).object()
                                      : QJsonObject();
}

} // namespace

class TestBridgeSetup : public QObject
{
    Q_OBJECT

private slots:
    void retainedConfigCarriesTheSetup();
    void invertedInputsArePublishedInverted();

private:
    const MosquittoLibrary m_library;
};

// The config on the broker names the relay's kind and name, its pulse button, the input's
// class, the area and the serial number; the light it announces switches the relay.
void TestBridgeSetup::retainedConfigCarriesTheSetup()
{
    BoardSetup setup;
    setup.relays[0].kind = RelayKind::Light;
    setup.relays[0].name = QStringLiteral("Porch light");
    setup.relays[1].pulse = 500ms;
    setup.inputs[1].deviceClass = QStringLiteral("door");
    setup.suggestedArea = QStringLiteral("Garage");
    Rig rig;
    QVERIFY(rig.start(setup, QStringLiteral("A50285BI")));

    const QJsonObject config = retainedConfig(rig.broker);
    const QJsonObject device = config.value("dev").toObject();
    QCOMPARE(device.value("suggested_area").toString(), QString("Garage"));
    QCOMPARE(device.value("serial_number").toString(), QString("A50285BI"));
    const QJsonObject parts = config.value("cmps").toObject();
    QCOMPARE(parts.keys(), (QStringList{"input_1", "input_2", "input_3", "input_4", "relay_1_light",
                                        "relay_2", "relay_2_pulse", "relay_3", "relay_4"}));
    const QJsonObject light = parts.value("relay_1_light").toObject();
    QCOMPARE(light.value("platform").toString(), QString("light"));
    QCOMPARE(light.value("name").toString(), QString("Porch light"));
    QCOMPARE(parts.value("relay_2_pulse").toObject().value("payload_press").toString(),
             QString("500ms"));
    QCOMPARE(parts.value("input_2").toObject().value("device_class").toString(), QString("door"));

    Subscriber state(rig.broker, {"varnok/b/relay/1/state"});
    QVERIFY(state.waitUntilReady());
    QVERIFY(publish(rig.broker.port(), light.value("command_topic").toString(),
                    light.value("payload_on").toString().toUtf8()));
    // The bridge runs in this thread: the loop turns while the line is read.
    QByteArray wire;
    const QDeadlineTimer deadline(Patience);
    while (wire.size() < 4 && !deadline.hasExpired()) {
        QTest::qWait(10);
        wire += rig.pty.readNow();
    }
    QCOMPARE(wire, QByteArray("O1A\r"));
    QTRY_COMPARE_WITH_TIMEOUT(state.lastPayload("varnok/b/relay/1/state"),
                              light.value("payload_on").toString().toUtf8(), Patience);
}

// A normally-closed contact: the line is read as always, the published state is its opposite,
// and only a change of what is published is published.
void TestBridgeSetup::invertedInputsArePublishedInverted()
{
    BoardSetup setup;
    setup.inputs[1].inverted = true;
    setup.inputs[3].inverted = true;
    Rig rig;
    QVERIFY(rig.start(setup, QString()));
    Subscriber inputs(rig.broker, {"varnok/b/input/+/state", "varnok/b/availability"});
    QVERIFY(inputs.waitUntilReady());
    // Unknown until the board speaks, inverted or not.
    QTRY_COMPARE_WITH_TIMEOUT(inputs.lastPayload("varnok/b/availability"), QByteArray("online"),
                              Patience);
    QTRY_COMPARE_WITH_TIMEOUT(inputs.payloads("varnok/b/input/4/state").size(), 1, Patience);
    QCOMPARE(inputs.lastPayload("varnok/b/input/2/state"), QByteArray("None"));

    // Inputs 1 and 3 off, 2 on, 4 off on the line.
    QVERIFY(rig.pty.write("IDADD\r"));
    QTRY_COMPARE_WITH_TIMEOUT(inputs.payloads("varnok/b/input/4/state").size(), 2, Patience);
    QCOMPARE(inputs.lastPayload("varnok/b/input/1/state"), QByteArray("OFF"));
    QCOMPARE(inputs.lastPayload("varnok/b/input/2/state"), QByteArray("OFF"));
    QCOMPARE(inputs.lastPayload("varnok/b/input/3/state"), QByteArray("OFF"));
    QCOMPARE(inputs.lastPayload("varnok/b/input/4/state"), QByteArray("ON"));

    // Inputs 3 and 4 come on: 3 is published ON, 4 OFF; 2 stays as it was.
    QVERIFY(rig.pty.write("IDAAA\r"));
    QTRY_COMPARE_WITH_TIMEOUT(inputs.payloads("varnok/b/input/4/state").size(), 3, Patience);
    QCOMPARE(inputs.lastPayload("varnok/b/input/3/state"), QByteArray("ON"));
    QCOMPARE(inputs.lastPayload("varnok/b/input/4/state"), QByteArray("OFF"));
    QCOMPARE(inputs.payloads("varnok/b/input/2/state"), (QList<QByteArray>{"None", "OFF"}));
}

QTEST_GUILESS_MAIN(TestBridgeSetup)
#include "tst_bridgesetup.moc"
