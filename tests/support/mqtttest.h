#pragma once

#include "patience.h"
#include "privaterunlock.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <optional>

#include <pwd.h>
#include <unistd.h>

// A real broker, real MQTT clients and the real varnok-mqtt program, for tests and the
// benchmark that run the bridge end to end.
namespace varnok::testing::mqtt {

// ms; a step here starts programs and passes through a broker, so it gets twice as long.
inline constexpr int Patience = 2 * varnok::testing::Patience;

// A port on 127.0.0.1 that was free a moment ago. Another program may take it before the
// broker binds it; TestBroker then tries other ports.
inline quint16 freePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// Mosquitto, the Debian package, on 127.0.0.1 with ports of its own and its configuration in
// a temporary directory. It keeps no retained messages across a restart, as a broker without
// persistence does.
//
// A port is chosen before mosquitto binds it, so another program (a second copy of the suite)
// can take it in between. The broker counts as started only once mosquitto says it is running,
// which it does after binding every listener, so a test never talks to someone else's broker;
// when a port was taken, it starts again on fresh ones.
class TestBroker
{
public:
    // `extraConfig` is added to the configuration: more listeners, a password file. It names
    // the ports of further listeners as %PORT1%, %PORT2%, ..., which extraPort() tells.
    explicit TestBroker(const QString &extraConfig = {}, bool anonymous = true)
        : m_extraConfig(extraConfig)
        , m_anonymous(anonymous)
    {
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        choosePorts();
    }
    ~TestBroker() { stop(); }
    TestBroker(const TestBroker &) = delete;
    TestBroker &operator=(const TestBroker &) = delete;

    quint16 port() const { return m_ports.first(); }
    quint16 extraPort(int n) const { return m_ports.value(n); }
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(port()); }
    QString directory() const { return m_dir.path(); }
    qint64 pid() const { return m_process.processId(); }

    // Whether start() may move to other ports when one is taken. Not once a client was given
    // the address: a restart, or a bridge started before its broker.
    enum class Ports
    {
        MayChange,
        Keep
    };

    // Starts it and waits until it takes connections.
    bool start(Ports ports = Ports::MayChange)
    {
        const QString program = QStandardPaths::findExecutable(
            QStringLiteral("mosquitto"), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
        if (program.isEmpty() || !m_dir.isValid()) {
            qWarning("mosquitto is not installed (Debian package mosquitto)");
            return false;
        }
        const QDeadlineTimer deadline(Patience);
        QByteArray taken; // what it said the last time a port was taken
        for (;;) {
            const QByteArray said = runOnce(program, deadline);
            if (said.isEmpty()) {
                return true;
            }
            if (!said.contains("Address already in use") || deadline.hasExpired()) {
                qWarning("mosquitto did not start: %s%s", taken.constData(), said.constData());
                return false;
            }
            taken = said;
            if (ports == Ports::MayChange) {
                choosePorts();
            } else {
                QTest::qWait(100); // whoever holds the port may let it go
            }
        }
    }

    void stop()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(Patience)) {
                m_process.kill();
                m_process.waitForFinished(Patience);
            }
        }
        if (m_process.isOpen()) {
            m_log += m_process.readAll();
        }
    }

    // What the broker has logged so far.
    QByteArray log()
    {
        m_log += m_process.readAll();
        return m_log;
    }

private:
    void choosePorts()
    {
        m_ports = {freePort()};
        for (int n = 1; m_extraConfig.contains(QStringLiteral("%PORT%1%").arg(n)); ++n) {
            m_ports << freePort();
        }
    }

    // One try: empty once mosquitto runs on the ports, else what it said before it ended.
    QByteArray runOnce(const QString &program, const QDeadlineTimer &deadline)
    {
        // As root, mosquitto would change to its own user, which cannot read this directory.
        const passwd *me = ::getpwuid(::geteuid());
        QString extra = m_extraConfig;
        for (int n = 1; n < m_ports.size(); ++n) {
            extra.replace(QStringLiteral("%PORT%1%").arg(n), QString::number(m_ports[n]));
        }
        QFile config(m_dir.filePath(QStringLiteral("mosquitto.conf")));
        if (!config.open(QIODevice::WriteOnly)) {
            return "cannot write " + config.fileName().toLocal8Bit();
        }
        config.write(QStringLiteral("user %1\npersistence false\nallow_anonymous %2\n"
                                    "listener %3 127.0.0.1\n%4\n")
                         .arg(QString::fromLocal8Bit(me ? me->pw_name : "root"),
                              m_anonymous ? QStringLiteral("true") : QStringLiteral("false"))
                         .arg(port())
                         .arg(extra)
                         .toUtf8());
        config.close();
        m_process.start(program, {QStringLiteral("-c"), config.fileName()});
        if (!m_process.waitForStarted(int(deadline.remainingTime()))) {
            return "cannot start " + program.toLocal8Bit();
        }
        // It says so once every listener is bound; a port it cannot bind ends it instead.
        QByteArray said;
        while (!said.contains(" running")) {
            if (!m_process.waitForReadyRead(int(deadline.remainingTime()))) {
                said += m_process.readAll();
                if (said.contains(" running")) {
                    break;
                }
                if (m_process.state() != QProcess::NotRunning) {
                    stop();
                    said += "(gave up waiting for it)";
                }
                return said.isEmpty() ? QByteArray("(nothing)") : said;
            }
            said += m_process.readAll();
        }
        m_log += said;
        return {};
    }

    QTemporaryDir m_dir;
    QList<quint16> m_ports;
    QString m_extraConfig;
    bool m_anonymous;
    QProcess m_process;
    QByteArray m_log;
};

struct Message
{
    QByteArray topic;
    QByteArray payload;
    bool retained;

    bool operator==(const Message &) const = default;
};

// mosquitto_sub on `filters`, collecting what it receives. Ready once it is subscribed: it
// has seen a probe message published after it started.
class Subscriber
{
public:
    Subscriber(const TestBroker &broker, const QStringList &filters)
    {
        QStringList arguments{QStringLiteral("-h"), QStringLiteral("127.0.0.1"),
                              QStringLiteral("-p"), QString::number(broker.port()),
                              QStringLiteral("-q"), QStringLiteral("1"),
                              QStringLiteral("-F"), QStringLiteral("%r %t %x"),
                              QStringLiteral("-t"), m_probe};
        for (const QString &filter : filters) {
            arguments << QStringLiteral("-t") << filter;
        }
        m_process.start(QStringLiteral("mosquitto_sub"), arguments);
        m_port = broker.port();
    }
    ~Subscriber()
    {
        m_process.terminate();
        m_process.waitForFinished(Patience);
    }

    bool waitUntilReady();

    // Every message so far, oldest first, the probe left out.
    QList<Message> messages()
    {
        while (m_process.canReadLine()) {
            const QList<QByteArray> fields = m_process.readLine().chopped(1).split(' ');
            if (fields.size() != 3) {
                continue;
            }
            const Message message{fields[1], QByteArray::fromHex(fields[2]), fields[0] == "1"};
            if (message.topic == m_probe.toUtf8()) {
                m_probeSeen = true;
            } else {
                m_messages << message;
            }
        }
        return m_messages;
    }

    // The payloads received on `topic`, oldest first.
    QList<QByteArray> payloads(const QByteArray &topic)
    {
        QList<QByteArray> found;
        for (const Message &message : messages()) {
            if (message.topic == topic) {
                found << message.payload;
            }
        }
        return found;
    }

    // The last message on `topic`, if any came.
    std::optional<Message> last(const QByteArray &topic)
    {
        std::optional<Message> found;
        for (const Message &message : messages()) {
            if (message.topic == topic) {
                found = message;
            }
        }
        return found;
    }

    // The payload of the last message on `topic`, for a comparison that waits for it.
    QByteArray lastPayload(const QByteArray &topic)
    {
        const std::optional<Message> found = last(topic);
        return found ? found->payload : QByteArray("(nothing yet)");
    }

private:
    QProcess m_process;
    quint16 m_port = 0;
    const QString m_probe = QStringLiteral("test/probe");
    bool m_probeSeen = false;
    QList<Message> m_messages;
};

// Whether mosquitto_pub, done, published; else a warning says why not.
inline bool published(QProcess &process, const QString &topic)
{
    if (process.state() == QProcess::NotRunning && process.exitStatus() == QProcess::NormalExit &&
        process.exitCode() == 0) {
        return true;
    }
    const QString state = process.state() != QProcess::NotRunning
                              ? QStringLiteral("did not end in time")
                          : process.error() == QProcess::FailedToStart
                              ? QStringLiteral("could not start: ") + process.errorString()
                              : QStringLiteral("ended with status %1").arg(process.exitCode());
    qWarning("mosquitto_pub on %s %s: %s", qPrintable(topic), qPrintable(state),
             process.readAllStandardError().constData());
    return false;
}

// mosquitto_pub with the payload on its standard input, so that any bytes, none included,
// can be sent. Returns once the broker has the message (QoS 1).
inline bool publish(quint16 port, const QString &topic, const QByteArray &payload,
                    bool retain = false)
{
    QProcess process;
    QStringList arguments{QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                          QString::number(port), QStringLiteral("-q"), QStringLiteral("1"),
                          QStringLiteral("-t"), topic,
                          // -s reads nothing as no message at all; -n sends an empty one.
                          payload.isEmpty() ? QStringLiteral("-n") : QStringLiteral("-s")};
    if (retain) {
        arguments << QStringLiteral("-r");
    }
    process.start(QStringLiteral("mosquitto_pub"), arguments);
    if (!process.waitForStarted(Patience)) {
        return published(process, topic);
    }
    process.write(payload);
    process.closeWriteChannel();
    process.waitForFinished(Patience);
    return published(process, topic);
}

// Each payload as a message of its own, in order, from one mosquitto_pub over one connection:
// a burst stays a burst on a loaded machine, where starting a program per message can take
// a second each. Returns once the broker has them all (QoS 1).
inline bool publishEach(quint16 port, const QString &topic, const QList<QByteArray> &payloads)
{
    QProcess process;
    process.start(QStringLiteral("mosquitto_pub"),
                  {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                   QString::number(port), QStringLiteral("-q"), QStringLiteral("1"),
                   QStringLiteral("-t"), topic, QStringLiteral("-l")});
    if (!process.waitForStarted(Patience)) {
        return published(process, topic);
    }
    for (const QByteArray &payload : payloads) {
        process.write(payload + '\n');
    }
    process.closeWriteChannel();
    process.waitForFinished(Patience);
    return published(process, topic);
}

inline bool Subscriber::waitUntilReady()
{
    const QDeadlineTimer deadline(Patience);
    while (!deadline.hasExpired()) {
        if (!publish(m_port, m_probe, "probe")) {
            return false;
        }
        const QDeadlineTimer probeDeadline(500);
        while (!probeDeadline.hasExpired()) {
            messages();
            if (m_probeSeen) {
                return true;
            }
            m_process.waitForReadyRead(50);
        }
    }
    qWarning("mosquitto_sub did not get its probe within %d ms (%s): %s", Patience,
             m_process.state() == QProcess::NotRunning ? "it has ended" : "it runs",
             m_process.readAllStandardError().constData());
    return false;
}

// The real varnok-mqtt, its standard error collected line by line.
class BridgeProcess
{
public:
    explicit BridgeProcess(const QString &program)
        : m_program(program)
    {}
    ~BridgeProcess()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(Patience);
        }
        // Killed, here or by the test, it leaves its lock file of the board's device.
        for (const qint64 pid : std::as_const(m_pids)) {
            removeLocksOf(pid);
        }
    }

    void setEnvironment(const QProcessEnvironment &environment)
    {
        m_process.setProcessEnvironment(environment);
    }

    // The bridge's fixed windows (the log's rate limit, the broker's time to answer, --remove's
    // wait for the broker) this many seconds long, so that a test need not sit out ten.
    void setIntervals(int seconds)
    {
        QProcessEnvironment environment = m_process.processEnvironment();
        if (environment.isEmpty()) {
            environment = QProcessEnvironment::systemEnvironment();
        }
        environment.insert(QStringLiteral("VARNOK_MQTT_TEST_INTERVAL"), QString::number(seconds));
        m_process.setProcessEnvironment(environment);
    }

    bool start(const QStringList &arguments)
    {
        m_started.start();
        m_process.start(m_program, arguments);
        const bool started = m_process.waitForStarted(Patience);
        m_pids << m_process.processId();
        if (!started) {
            qWarning("%s did not start: %s", qPrintable(m_program),
                     qPrintable(m_process.errorString()));
        }
        return started;
    }

    QProcess &process() { return m_process; }
    qint64 pid() const { return m_process.processId(); }
    // Milliseconds since start() was called.
    qint64 elapsed() const { return m_started.elapsed(); }

    QStringList lines()
    {
        // The pipe is read by the event loop; a test that has been blocked reads it now.
        QCoreApplication::processEvents();
        m_log += m_process.readAllStandardError();
        QStringList complete = QString::fromUtf8(m_log).split(u'\n');
        complete.removeLast();
        return complete;
    }

    // How many log lines so far contain `text`.
    qsizetype count(const QString &text)
    {
        qsizetype found = 0;
        for (const QString &line : lines()) {
            found += line.contains(text) ? 1 : 0;
        }
        return found;
    }

    QString log() { return lines().join(u'\n'); }

    // Waits until some log line contains `text`.
    bool waitForLine(const QString &text, int timeout = Patience)
    {
        const QDeadlineTimer deadline(timeout);
        while (count(text) == 0) {
            if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning) {
                return count(text) > 0;
            }
            QTest::qWait(20);
        }
        return true;
    }

    // Seconds of processor time it has used, user and system, from /proc.
    double cpuSeconds() const
    {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid()));
        if (!stat.open(QIODevice::ReadOnly)) {
            return -1;
        }
        const QByteArray text = stat.readAll();
        // Fields after the command name, which is in parentheses and may hold blanks.
        const QList<QByteArray> fields = text.sliced(text.lastIndexOf(')') + 2).split(' ');
        return (fields[11].toDouble() + fields[12].toDouble()) / double(::sysconf(_SC_CLK_TCK));
    }

private:
    QString m_program;
    QProcess m_process;
    QList<qint64> m_pids;
    QByteArray m_log;
    QElapsedTimer m_started;
};

// The bridge's options for the board on `device` and the broker at `broker`, for board `id`;
// with no id it takes the one in the device's by-id name.
inline QStringList bridgeArguments(const QString &device, const QString &broker,
                                   const QString &id = QStringLiteral("b"))
{
    QStringList arguments{QStringLiteral("-d"), device, QStringLiteral("--broker"), broker};
    if (!id.isEmpty()) {
        arguments << QStringLiteral("--id") << id;
    }
    return arguments;
}

inline QStringList bridgeArguments(const TestBroker &broker, const QString &device,
                                   const QString &id = QStringLiteral("b"))
{
    return bridgeArguments(device, broker.address(), id);
}

// Whether `watcher` has had news on every relay's and input's state topic: messages published
// while it listened, not ones a bridge before left retained.
inline bool hasEveryState(Subscriber &watcher)
{
    const QList<Message> messages = watcher.messages();
    for (const char *kind : {"relay", "input"}) {
        for (int n = 1; n <= 4; ++n) {
            const QByteArray topic =
                QByteArray("/") + kind + "/" + QByteArray::number(n) + "/state";
            if (std::none_of(messages.begin(), messages.end(), [&](const Message &m) {
                    return !m.retained && m.topic.endsWith(topic);
                })) {
                return false;
            }
        }
    }
    return true;
}

// Starts the bridge and waits until it has both the board and the broker, and until the states
// it publishes on connecting have reached `broker` (it logs the connection before they go out).
// `broker` is the one the states end up on, also where the bridge reaches it through another
// broker in front. A subscriber that comes later has them as retained messages, or not at all
// where a state is not known, and never as news that a slow machine shows and a fast one does
// not. The device config follows once the broker has handed over what it keeps; a test that
// needs it waits for it.
inline bool startBridge(const TestBroker &broker, BridgeProcess &bridge,
                        const QStringList &arguments)
{
    Subscriber early(broker, {QStringLiteral("#")});
    if (!early.waitUntilReady() || !bridge.start(arguments)) {
        return false;
    }
    const auto failed = [&](const char *what) {
        const QString ended = bridge.process().state() == QProcess::NotRunning
                                  ? QStringLiteral("it ended with status %1")
                                        .arg(bridge.process().exitCode())
                                  : QStringLiteral("it runs");
        qWarning("The bridge %s within %d ms (%s); its log:\n%s", what, Patience,
                 qPrintable(ended), qPrintable(bridge.log()));
        return false;
    };
    if (!bridge.waitForLine(QStringLiteral("The board is open on"))) {
        return failed("did not open the board");
    }
    if (!bridge.waitForLine(QStringLiteral("Connected to broker"))) {
        return failed("did not connect to the broker");
    }
    const QDeadlineTimer deadline(Patience);
    while (!hasEveryState(early)) {
        if (deadline.hasExpired()) {
            return failed("did not get all its states to the broker");
        }
        QTest::qWait(20);
    }
    return true;
}

// Why the bridge's processor time since `cpuBefore` looks like spinning, or empty when it used
// less than `share` of the time `elapsed` measured.
inline QString spinning(const BridgeProcess &bridge, double cpuBefore, const QElapsedTimer &elapsed,
                        double share)
{
    const double used = bridge.cpuSeconds() - cpuBefore;
    if (cpuBefore >= 0 && used >= 0 && used < share * double(elapsed.elapsed()) / 1000) {
        return {};
    }
    return QStringLiteral("%1 s of CPU in %2 ms").arg(used).arg(elapsed.elapsed());
}

} // namespace varnok::testing::mqtt
