#include "forwardingport.h"
#include "mscomm.h"
#include "panelactions.h"
#include "portlock.h"
#include "portmap.h"
#include "privaterunlock.h"
#include "ptyhelpers.h"
#include "stuckline.h"
#include "testportmap.h"
#include "testpty.h"

#include <QAbstractEventDispatcher>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <functional>
#include <random>

#include <grp.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

using namespace std::chrono_literals;
using namespace varnok;
using namespace varnok::testing;

namespace {

// Passes the actions' writes to the real port and notes, after each write returns, what has
// reached the far end by then: a character held back in Qt's buffer would show up late.
class WireWatch : public ForwardingPort
{
public:
    WireWatch(MSComm &port, Pty &pty)
        : ForwardingPort(port)
        , m_pty(pty)
    {}
    Failure setOutput(QStringView text) override
    {
        Failure failure = ForwardingPort::setOutput(text);
        onWire << m_pty.readFor(200ms);
        return failure;
    }

    QByteArrayList onWire;

private:
    Pty &m_pty;
};

class OpenView : public PanelView
{
public:
    QString caption() const override { return shownCaption; }
    void setCaption(const QString &caption) override { shownCaption = caption; }
    QString portText() const override { return QStringLiteral("1"); }
    void setLamp(int index, bool on) override
    {
        lamps << QStringLiteral("%1%2").arg(index).arg(on ? "+" : "-");
    }
    void reportError(const Error &error) override { errors << error; }
    QString shownCaption = QStringLiteral("Close");
    QStringList lamps;
    QList<Error> errors;
};

// A step's result as a test compares it: empty when it succeeded, else the error's number and
// message.
QString told(const Failure &failure)
{
    return failure ? QStringLiteral("%1 %2").arg(failure->code()).arg(failure->message) : QString();
}

// Everything `fd` gives until its writer closes it, or what came within the patience.
QByteArray readToEnd(int fd)
{
    const QDeadlineTimer deadline(Patience);
    QByteArray bytes;
    char buffer[512];
    while (waitFor(fd, POLLIN, deadline)) {
        const ssize_t received = ::read(fd, buffer, sizeof buffer);
        if (received > 0) {
            bytes.append(buffer, received);
        } else if (received == 0 || errno != EINTR) {
            break;
        }
    }
    return bytes;
}

// What `job` returns when another program runs it: a child process, which as root first becomes
// the user nobody, so that a device's permissions count for it. That user must reach the lock
// folder, or the answer says it cannot.
QByteArray inOtherProgram(const std::function<QByteArray()> &job)
{
    const passwd *nobody = ::getpwnam("nobody");
    const uid_t uid = nobody ? nobody->pw_uid : 0;
    const gid_t gid = nobody ? nobody->pw_gid : 0;
    const QByteArray locks = qgetenv("VARNOK_LOCK_DIR");
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        return "no pipe";
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(out[0]);
        const bool dropped = ::geteuid() != 0 || (uid != 0 && ::setgroups(0, nullptr) == 0 &&
                                                  ::setgid(gid) == 0 && ::setuid(uid) == 0);
        writeAll(out[1], !dropped ? QByteArray("could not become nobody")
                         : ::access(locks.constData(), W_OK | X_OK) != 0
                             ? "the user nobody cannot write lock files in " + locks
                             : job());
        ::_exit(0);
    }
    ::close(out[1]);
    const QByteArray result = pid > 0 ? readToEnd(out[0]) : QByteArray("no child");
    ::close(out[0]);
    if (pid > 0) {
        ::waitpid(pid, nullptr, 0);
    }
    return result;
}

// The service's answer to opening port 1 on `device`: "opened", or the error's number and
// message.
QByteArray openPortOne(const QString &device)
{
    MSComm port;
    port.setPortMap(mapTo({device}));
    const Failure failure = port.setPortOpen(true);
    return failure ? QByteArray::number(failure->code()) + ' ' + failure->message.toUtf8()
                   : QByteArray("opened");
}

// Another program: a child process that runs `job`, which gives its answer to the test through
// `answer`. The call returns once the test lets the child go (at once if `ends`), so what the
// job holds stays held until then.
class OtherProgram
{
public:
    using Answer = std::function<void(QByteArrayView)>;
    using Job = std::function<void(const Answer &answer)>;

    explicit OtherProgram(const Job &job, bool ends = false)
    {
        int ready[2];
        int release[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) {
            return;
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            job([&](QByteArrayView answer) {
                writeAll(ready[1], answer);
                ::close(ready[1]);
                if (!ends) {
                    char byte = 0;
                    // End of file once the test lets go, or if it dies.
                    [[maybe_unused]] const ssize_t ignored = ::read(release[0], &byte, 1);
                }
            });
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        m_release.reset(release[1]);
        if (m_pid > 0) {
            m_answer = readToEnd(ready[0]);
        }
        ::close(ready[0]);
        if (ends && m_pid > 0) {
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    ~OtherProgram()
    {
        m_release.reset();
        if (m_pid > 0) {
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    OtherProgram(const OtherProgram &) = delete;
    OtherProgram &operator=(const OtherProgram &) = delete;

    QByteArray answer() const { return m_answer; }
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    ScopedFd m_release;
    QByteArray m_answer;
};

// Another program that holds a device open through the same service until it is destroyed.
OtherProgram::Job holding(const QString &device)
{
    return [device](const OtherProgram::Answer &answer) {
        MSComm port;
        answer(port.openDevice(device) ? "failed" : "open");
    };
}

// A lock file in one of the forms other programs write, naming `pid`.
enum class LockForm
{
    Hdb,
    Qt,
    OneLine,
};

QByteArray lockContents(LockForm form, qint64 pid)
{
    switch (form) {
    case LockForm::Hdb:
        return QByteArray::number(pid).rightJustified(10, ' ') + '\n';
    case LockForm::Qt:
        return QByteArray::number(pid) + "\nminicom\nvm\n3d1219c7c4c5404aaa1f6d2a48adfda4\n";
    case LockForm::OneLine:
        return QByteArray::number(pid) + " minicom root\n";
    }
    return {};
}

bool writeFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(contents) == contents.size();
}

// Another program that writes a lock file naming itself; it holds it until destroyed, unless
// it ends at once, leaving its lock behind as a crash would.
OtherProgram::Job writingLock(const QString &path, LockForm form)
{
    return [path, form](const OtherProgram::Answer &answer) {
        ::prctl(PR_SET_NAME, "varnok-holder");
        answer(writeFile(path, lockContents(form, ::getpid())) ? "written" : "failed");
    };
}

enum class Holder
{
    Alive,
    Ended,
};

enum class Obstacle
{
    Missing,
    NoPermission,
    NoPermissionAndLocked,
    LockedByOther,
    HeldExclusively,
};

} // namespace

Q_DECLARE_METATYPE(Obstacle)
Q_DECLARE_METATYPE(StuckLine::Kind)
Q_DECLARE_METATYPE(LockForm)
Q_DECLARE_METATYPE(Holder)

class TestSerial : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void lockHolderPid_data();
    void lockHolderPid();
    void lockFileNames_data();
    void lockFileNames();
    void othersLocks_data();
    void othersLocks();
    void lockChangedWhileLookedAt_data();
    void lockChangedWhileLookedAt();
    void unreadableLocks_data();
    void unreadableLocks();
    void staleLockOfAnotherUser();
    void openingWithoutLockIsToldOnce_data();
    void openingWithoutLockIsToldOnce();
    void portOrder_data();
    void portOrder();
    void portNumbersCountFromOne();
    void refusedNumbers_data();
    void refusedNumbers();
    void portListsForLittleRoom_data();
    void portListsForLittleRoom();
    void lineSettings();
    void commandIsFourSeparateWrites();
    void receivedBytesArriveWhole();
    void unreadCharactersWaitForNextRead();
    void farEndClosedGivesOneNotice();
    void fullLineRefusesTheCommand();
    void writeWaitsForTheLine_data();
    void writeWaitsForTheLine();
    void closingAStuckLine();
    void openErrors_data();
    void openErrors();
    void openPortKeepsItsDevice();
    void writeWhileClosed();

private:
    // The suite's own lock directory: other programs' lock files on the machine never count
    // here, and the ones the tests write disturb no one.
    QTemporaryDir m_locks;
};

void TestSerial::initTestCase()
{
    QVERIFY(m_locks.isValid());
    // Sticky and open to all, as /run/lock is: the user nobody reads and writes locks in it.
    QCOMPARE(::chmod(QFile::encodeName(m_locks.path()).constData(), 01777), 0);
    qputenv("VARNOK_LOCK_DIR", QFile::encodeName(m_locks.path()));
    if (!privateRunLock()) {
        qInfo("Qt's own locks go to the machine's /run/lock: %s", std::strerror(errno));
    }
}

void TestSerial::lockHolderPid_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<qint64>("pid");
    QTest::newRow("HDB, ten characters and a line feed") << QByteArray("      1230\n") << 1230ll;
    QTest::newRow("HDB without the line feed") << QByteArray("      1230") << 1230ll;
    QTest::newRow("Qt's form") << QByteArray("1230\nminicom\nvm\nid\n") << 1230ll;
    QTest::newRow("one line with name and user") << QByteArray("1230 minicom root\n") << 1230ll;
    QTest::newRow("tab after the id") << QByteArray("1230\tcu\n") << 1230ll;
    QTest::newRow("empty") << QByteArray() << 0ll;
    QTest::newRow("spaces only") << QByteArray("          \n") << 0ll;
    QTest::newRow("words") << QByteArray("minicom 1230\n") << 0ll;
    QTest::newRow("digits run into letters") << QByteArray("1230abc\n") << 0ll;
    QTest::newRow("zero") << QByteArray("         0\n") << 0ll;
    QTest::newRow("negative") << QByteArray("     -1230\n") << 0ll;
    QTest::newRow("binary id of old UUCP") << QByteArray("\xce\x04\x00\x00", 4) << 0ll;
    QTest::newRow("beyond any process id") << QByteArray("99999999999\n") << 0ll;
}

void TestSerial::lockHolderPid()
{
    QFETCH(QByteArray, contents);
    QFETCH(qint64, pid);
    QCOMPARE(varnok::lockHolderPid(contents).value_or(0), pid);
}

void TestSerial::lockFileNames_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("USB adapter") << "/dev/ttyUSB0" << QStringList{"LCK..ttyUSB0"};
    QTest::newRow("pseudo-terminal: base name and Qt's name")
        << "/dev/pts/3" << QStringList{"LCK..3", "LCK..pts_3"};
    QTest::newRow("outside /dev") << "/tmp/board" << QStringList{"LCK..board", "LCK.._tmp_board"};
}

void TestSerial::lockFileNames()
{
    QFETCH(QString, device);
    QFETCH(QStringList, names);
    QCOMPARE(varnok::lockFileNames(device), names);
}

void TestSerial::othersLocks_data()
{
    QTest::addColumn<LockForm>("form");
    QTest::addColumn<Holder>("holder");
    QTest::addColumn<bool>("qtName");
    QTest::newRow("HDB lock of a live process") << LockForm::Hdb << Holder::Alive << false;
    QTest::newRow("Qt's lock of a live process") << LockForm::Qt << Holder::Alive << false;
    QTest::newRow("one-line lock of a live process") << LockForm::OneLine << Holder::Alive << false;
    QTest::newRow("HDB lock under Qt's name, live") << LockForm::Hdb << Holder::Alive << true;
    QTest::newRow("HDB lock of an ended process") << LockForm::Hdb << Holder::Ended << false;
    QTest::newRow("Qt's lock of an ended process") << LockForm::Qt << Holder::Ended << false;
    QTest::newRow("one-line lock of an ended process")
        << LockForm::OneLine << Holder::Ended << false;
    QTest::newRow("Qt's lock under Qt's name, ended") << LockForm::Qt << Holder::Ended << true;
}

// A live holder's lock keeps the port shut and names the holder; a dead one's is taken over,
// and the port opens.
void TestSerial::othersLocks()
{
    QFETCH(LockForm, form);
    QFETCH(Holder, holder);
    QFETCH(bool, qtName);

    Pty pty;
    const QString device = pty.slavePath();
    const QString lockPath =
        QDir(m_locks.path()).filePath(varnok::lockFileNames(device).at(qtName ? 1 : 0));
    const OtherProgram writer(writingLock(lockPath, form), holder == Holder::Ended);
    QCOMPARE(writer.answer(), QByteArray("written"));

    const QByteArray answer = openPortOne(device);
    if (holder == Holder::Alive) {
        QCOMPARE(answer, QStringLiteral("205 Port 1 (%1) is in use by another program: "
                                        "varnok-holder, process %2 (lock file %3).")
                             .arg(device)
                             .arg(writer.pid())
                             .arg(lockPath)
                             .toUtf8());
        QVERIFY(QFile::exists(lockPath));
    } else {
        QCOMPARE(answer, QByteArray("opened"));
        QVERIFY(!QFile::exists(lockPath));
    }
}

namespace {

// The id of a process that has ended, as a stale lock names it.
qint64 endedProcessId()
{
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(0);
    }
    ::waitpid(child, nullptr, 0);
    return child;
}

QByteArray hdbLock(qint64 pid)
{
    return QByteArray::number(pid).rightJustified(10, ' ') + '\n';
}

} // namespace

void TestSerial::lockChangedWhileLookedAt_data()
{
    // What another program does to a stale lock while the check looks at it, and what the
    // check then finds.
    QTest::addColumn<QString>("meanwhile");
    QTest::addColumn<LockFinding::State>("found");
    QTest::addColumn<bool>("kept");
    QTest::newRow("nothing: the stale lock goes") << "" << LockFinding::State::Removed << false;
    QTest::newRow("taken over by a live program, in place")
        << "rewrite live" << LockFinding::State::Held << true;
    QTest::newRow("taken over by a live program, as a new file")
        << "replace live" << LockFinding::State::Held << true;
    QTest::newRow("removed by someone else") << "remove" << LockFinding::State::Removed << false;
}

// A stale lock is read twice, the second time just before it is removed: a lock another
// program took over in between is that program's, and stays.
void TestSerial::lockChangedWhileLookedAt()
{
    QFETCH(QString, meanwhile);
    QFETCH(LockFinding::State, found);
    QFETCH(bool, kept);

    const QString lockPath = QDir(m_locks.path()).filePath(QStringLiteral("LCK..race"));
    const auto cleanUp = qScopeGuard([&] { QFile::remove(lockPath); });
    QVERIFY(writeFile(lockPath, hdbLock(endedProcessId())));
    const QByteArray live = hdbLock(QCoreApplication::applicationPid());
    bool done = false;
    const LockFinding finding = checkLockFile(lockPath, [&] {
        if (std::exchange(done, true)) {
            return;
        }
        if (meanwhile == u"rewrite live") {
            QVERIFY(writeFile(lockPath, live));
        } else if (meanwhile == u"replace live") {
            const QString taken = lockPath + QStringLiteral(".new");
            QVERIFY(writeFile(taken, live));
            QVERIFY(::rename(QFile::encodeName(taken).constData(),
                             QFile::encodeName(lockPath).constData()) == 0);
        } else if (meanwhile == u"remove") {
            QVERIFY(QFile::remove(lockPath));
        }
    });
    QVERIFY(done);
    QCOMPARE(finding.state, found);
    QCOMPARE(QFile::exists(lockPath), kept);
    if (kept) {
        QCOMPARE(finding.pid, QCoreApplication::applicationPid());
        QFile file(lockPath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), live);
    }
}

void TestSerial::unreadableLocks_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("reason");
    QTest::newRow("empty") << QByteArray() << "it is empty";
    QTest::newRow("garbage") << QByteArray("locked!\n") << "it names no process";
    QTest::newRow("binary") << QByteArray("\x01\x02\x03\x04", 4) << "it names no process";
    QTest::newRow("a directory in its place") << QByteArray("/") << "Is a directory";
}

// A lock nobody can check stays, and the message names the file to remove.
void TestSerial::unreadableLocks()
{
    QFETCH(QByteArray, contents);
    QFETCH(QString, reason);

    Pty pty;
    const QString device = pty.slavePath();
    const QString lockPath = QDir(m_locks.path()).filePath(varnok::lockFileNames(device).first());
    if (contents == "/") {
        QVERIFY(QDir().mkdir(lockPath));
    } else {
        QVERIFY(writeFile(lockPath, contents));
    }
    const auto cleanUp = qScopeGuard([&] {
        QDir(lockPath).removeRecursively();
        QFile::remove(lockPath);
    });

    QCOMPARE(openPortOne(device),
             QStringLiteral("205 Port 1 (%1) is locked by the lock file %2, which cannot be read "
                            "(%3). If no program is using the device, remove that file.")
                 .arg(device, lockPath, reason)
                 .toUtf8());
    QVERIFY(QFileInfo::exists(lockPath));
}

// A stale lock in a sticky directory that the user may not remove: the message says which.
void TestSerial::staleLockOfAnotherUser()
{
    if (::geteuid() != 0) {
        QSKIP("needs root to write a lock another user may not remove");
    }
    Pty pty;
    const QString device = pty.slavePath();
    QCOMPARE(::chmod(QFile::encodeName(device).constData(), 0666), 0);
    const QString lockPath = QDir(m_locks.path()).filePath(varnok::lockFileNames(device).first());
    const OtherProgram writer(writingLock(lockPath, LockForm::Hdb), true);
    QCOMPARE(writer.answer(), QByteArray("written"));
    const auto cleanUp = qScopeGuard([&] { QFile::remove(lockPath); });

    const QByteArray answer = inOtherProgram([&] { return openPortOne(device); });
    QCOMPARE(answer, QStringLiteral("205 Port 1 (%1) is locked by the lock file %2 of process %3, "
                                    "which has ended, and the file cannot be removed (Operation "
                                    "not permitted). Remove that file.")
                         .arg(device, lockPath)
                         .arg(writer.pid())
                         .toUtf8());
}

void TestSerial::openingWithoutLockIsToldOnce_data()
{
    QTest::addColumn<QStringList>("directories"); // TMP is a folder of the test's
    QTest::addColumn<QString>("told");
    QTest::newRow("none there")
        << QStringList{"TMP/var-lock", "TMP/run-lock"}
        << "Port 1 (DEVICE) is open without a lock file that other programs see, as "
           "TMP/var-lock does not exist and TMP/run-lock does not exist: another program may "
           "open it as well.";
    QTest::newRow("one there") << QStringList{"TMP/var-lock", "TMP"} << QString();
}

// However often the port is opened, what it could not lock is said at the first opening only.
void TestSerial::openingWithoutLockIsToldOnce()
{
    QFETCH(QStringList, directories);
    QFETCH(QString, told);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    for (QString &directory : directories) {
        directory.replace(QStringLiteral("TMP"), dir.path());
    }
    Pty pty;
    told.replace(QStringLiteral("TMP"), dir.path())
        .replace(QStringLiteral("DEVICE"), pty.slavePath());
    MSComm port;
    port.setPortMap(mapTo({pty.slavePath()}));
    port.setLockDirectories(directories);
    QSignalSpy unlocked(&port, &MSComm::unlocked);
    for (int opening = 0; opening < 2; ++opening) {
        QVERIFY(!port.setPortOpen(true));
        QVERIFY(!port.setPortOpen(false));
    }
    QCOMPARE(unlocked.count(), told.isEmpty() ? 0 : 1);
    if (!told.isEmpty()) {
        QCOMPARE(unlocked.constFirst().constFirst().toString(), told);
    }
}

void TestSerial::portOrder_data()
{
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<QStringList>("ordered");
    QTest::newRow("families in order")
        << QStringList{"/dev/ttyACM0", "/dev/ttyUSB0", "/dev/ttyAMA0", "/dev/ttyS0"}
        << QStringList{"/dev/ttyS0", "/dev/ttyAMA0", "/dev/ttyUSB0", "/dev/ttyACM0"};
    QTest::newRow("by number, not by text")
        << QStringList{"/dev/ttyUSB10", "/dev/ttyUSB2", "/dev/ttyUSB1"}
        << QStringList{"/dev/ttyUSB1", "/dev/ttyUSB2", "/dev/ttyUSB10"};
    QTest::newRow("other names last, by number then name")
        << QStringList{"/dev/rfcomm1", "/dev/ttyS1", "/dev/ttyXRUSB0", "/dev/rfcomm0"}
        << QStringList{"/dev/ttyS1", "/dev/rfcomm0", "/dev/ttyXRUSB0", "/dev/rfcomm1"};
    QTest::newRow("prefix alone is not a family")
        << QStringList{"/dev/ttySX0", "/dev/ttyS3"} << QStringList{"/dev/ttyS3", "/dev/ttySX0"};
}

void TestSerial::portOrder()
{
    QFETCH(QStringList, listed);
    QFETCH(QStringList, ordered);
    QCOMPARE(inPortOrder(listed), ordered);
}

void TestSerial::portNumbersCountFromOne()
{
    QStringList devices{"/dev/ttyS0", "/dev/ttyUSB0"};
    int listings = 0;
    const PortMap map = portMapOver([&] {
        ++listings;
        return devices;
    });
    const auto deviceOf = [&](qint16 number) {
        auto resolved = map(number);
        return std::holds_alternative<PortDevice>(resolved) ? std::get<PortDevice>(resolved).path
                                                            : QString();
    };
    QCOMPARE(deviceOf(1), QStringLiteral("/dev/ttyS0"));
    QCOMPARE(deviceOf(2), QStringLiteral("/dev/ttyUSB0"));

    // The list is taken at each lookup: an adapter plugged in meanwhile has a number at once.
    devices << QStringLiteral("/dev/ttyACM0");
    QCOMPARE(deviceOf(3), QStringLiteral("/dev/ttyACM0"));
    QCOMPARE(listings, 3);

    devices.clear();
    const auto refused = map(1);
    QVERIFY(std::holds_alternative<Error>(refused));
    QCOMPARE(std::get<Error>(refused).message,
             QStringLiteral("There is no port 1. No serial ports were found on this computer. "
                            "Port 0 opens the built-in demo board."));
}

void TestSerial::refusedNumbers_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("first");
    QTest::newRow("zero") << 0 << "There is no port 0.";
    QTest::newRow("negative") << -1 << "There is no port -1.";
    QTest::newRow("past the end of the list") << 3 << "There is no port 3.";
    QTest::newRow("largest") << 32767 << "There is no port 32767.";
    QTest::newRow("smallest") << -32768 << "There is no port -32768.";
}

void TestSerial::refusedNumbers()
{
    QFETCH(int, number);
    QFETCH(QString, first);
    MSComm port;
    port.setPortMap(mapTo({"/dev/ttyS0", "/dev/ttyUSB0"}));
    QVERIFY(!port.setCommPort(qint16(number)));
    const Failure failure = port.setPortOpen(true);
    QVERIFY(failure);
    QCOMPARE(failure->number, ErrorNumber::PortNumberRefused);
    QCOMPARE(failure->message,
             first + QStringLiteral(" Serial ports found: 1 = /dev/ttyS0, 2 = /dev/ttyUSB0. "
                                    "Port 0 opens the built-in demo board."));
    QVERIFY(!port.PortOpen());
}

void TestSerial::portListsForLittleRoom_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shortened");
    QTest::addColumn<QString>("onLines");
    const auto devices = [](int count) {
        QStringList listed;
        for (int i = 0; i < count; ++i) {
            listed << QStringLiteral("/dev/ttyACM%1").arg(i);
        }
        return listed;
    };
    QTest::newRow("a long list, counted past the third")
        << refusedPortNumber(9, devices(5)).message
        << "There is no port 9. Serial ports found: 1 = /dev/ttyACM0, 2 = /dev/ttyACM1, "
           "3 = /dev/ttyACM2 and 2 more. Port 0 opens the built-in demo board."
        << "There is no port 9. Serial ports found:\n1 = /dev/ttyACM0\n2 = /dev/ttyACM1\n"
           "3 = /dev/ttyACM2\n4 = /dev/ttyACM3\n5 = /dev/ttyACM4\n"
           "Port 0 opens the built-in demo board.";
    QTest::newRow("as many as kept, as it is")
        << refusedPortNumber(9, devices(3)).message << refusedPortNumber(9, devices(3)).message
        << "There is no port 9. Serial ports found:\n1 = /dev/ttyACM0\n2 = /dev/ttyACM1\n"
           "3 = /dev/ttyACM2\nPort 0 opens the built-in demo board.";
    QTest::newRow("a path with dots and a list at the end")
        << "Ports: 1 = /dev/serial/by-id/usb-FTDI_x.y-port0, 2 = /dev/ttyS0, 3 = /dev/ttyS1, "
           "4 = /dev/ttyS2"
        << "Ports: 1 = /dev/serial/by-id/usb-FTDI_x.y-port0, 2 = /dev/ttyS0, 3 = /dev/ttyS1 "
           "and 1 more"
        << "Ports:\n1 = /dev/serial/by-id/usb-FTDI_x.y-port0\n2 = /dev/ttyS0\n3 = /dev/ttyS1\n"
           "4 = /dev/ttyS2";
    QTest::newRow("no list") << "There is no port 9. No serial ports were found."
                             << "There is no port 9. No serial ports were found."
                             << "There is no port 9. No serial ports were found.";
}

void TestSerial::portListsForLittleRoom()
{
    QFETCH(QString, message);
    QFETCH(QString, shortened);
    QFETCH(QString, onLines);
    QCOMPARE(withShortPortLists(message, 3), shortened);
    QCOMPARE(withPortListsOnLines(message), onLines);
}

void TestSerial::lineSettings()
{
    Pty pty;
    QVERIFY(pty.isValid());
    MSComm port;
    port.setPortMap(mapTo({pty.slavePath()}));
    QVERIFY(!port.setCommPort(1));
    QVERIFY(!port.setPortOpen(true));
    QVERIFY(port.PortOpen());
    QCOMPARE(port.device(), pty.slavePath());

    // What the service asks for. A pty takes any character size and parity but then reports
    // 8 bits and none, so its modes below cannot show a wrong request.
    const auto *line = port.findChild<QSerialPort *>();
    QVERIFY(line);
    QCOMPARE(line->baudRate(), 9600);
    QCOMPARE(line->dataBits(), QSerialPort::Data8);
    QCOMPARE(line->parity(), QSerialPort::NoParity);
    QCOMPARE(line->stopBits(), QSerialPort::OneStop);
    QCOMPARE(line->flowControl(), QSerialPort::NoFlowControl);
    QCOMPARE(line->readBufferSize(), 1024);

    const termios modes = pty.modes();
    QCOMPARE(cfgetospeed(&modes), speed_t(B9600));
    QCOMPARE(cfgetispeed(&modes), speed_t(B9600));
    QCOMPARE(modes.c_cflag & CSIZE, tcflag_t(CS8));
    QCOMPARE(modes.c_cflag & (PARENB | CSTOPB | CRTSCTS), tcflag_t(0));
    QVERIFY(modes.c_cflag & CREAD);
    QCOMPARE(modes.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), tcflag_t(0));
    QCOMPARE(modes.c_iflag & (ICRNL | INLCR | IGNCR | IXON | IXOFF | ISTRIP), tcflag_t(0));
    QCOMPARE(modes.c_oflag & OPOST, tcflag_t(0));

    QVERIFY(!port.setPortOpen(false));
    QVERIFY(!port.PortOpen());
    QVERIFY(port.device().isEmpty());
}

void TestSerial::commandIsFourSeparateWrites()
{
    Pty pty;
    MSComm port;
    port.setPortMap(mapTo({pty.slavePath()}));
    WireWatch watch(port, pty);
    OpenView view;
    PanelActions actions(view, watch);
    QVERIFY(!port.setPortOpen(true));

    actions.OutOn_Click(2);
    QCOMPARE(watch.onWire, (QByteArrayList{"O", "3", "A", "\r"}));
    watch.onWire.clear();
    actions.CmdOff_Click(0);
    QCOMPARE(watch.onWire, (QByteArrayList{"O", "1", "D", "\r"}));
    QVERIFY(view.errors.isEmpty());
}

void TestSerial::receivedBytesArriveWhole()
{
    Pty pty;
    MSComm port;
    port.setPortMap(mapTo({pty.slavePath()}));
    QVERIFY(!port.setPortOpen(true));

    QByteArray sent;
    for (int i = 0; i < 256; ++i) {
        sent.append(char(i));
    }
    std::mt19937 random(7);
    for (int i = 0; i < 3000; ++i) {
        sent.append(char(random() & 0xff));
    }

    QString received;
    int notices = 0;
    connect(&port, &MSComm::OnComm, this, [&] {
        ++notices;
        QCOMPARE(port.CommEvent(), CommEvents::comEvReceive);
        const QString chunk = port.Input();
        QVERIFY(!chunk.isEmpty());
        QVERIFY(chunk.size() <= MSComm::ReceiveBufferSize);
        received += chunk;
    });
    QVERIFY(pty.write(sent));
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), sent.size(), 10000);
    QCOMPARE(received.toLatin1(), sent);
    QVERIFY(notices >= 1);
}

void TestSerial::unreadCharactersWaitForNextRead()
{
    Pty pty;
    MSComm port;
    port.setPortMap(mapTo({pty.slavePath()}));
    QVERIFY(!port.setPortOpen(true));
    QSignalSpy notices(&port, &MSComm::OnComm);

    QVERIFY(pty.write("IA"));
    QVERIFY(notices.wait(5000));
    QCOMPARE(port.CommEvent(), CommEvents::comEvReceive);
    // This notice is left unread: its characters wait in the receive buffer.
    QVERIFY(pty.write("DDA\r"));
    QTRY_VERIFY_WITH_TIMEOUT(notices.size() >= 2, 5000);
    QCOMPARE(port.Input(), QStringLiteral("IADDA\r"));
    QCOMPARE(port.Input(), QString());
}

void TestSerial::farEndClosedGivesOneNotice()
{
    Pty pty;
    MSComm port;
    port.setPortMap(mapTo({pty.slavePath()}));
    QVERIFY(!port.setPortOpen(true));
    QSignalSpy lost(&port, &MSComm::lost);

    pty.closeMaster();
    QVERIFY(lost.wait(5000));
    QVERIFY(!port.PortOpen());
    const auto error = lost.first().first().value<Error>();
    QCOMPARE(error.number, ErrorNumber::DeviceLost);
    // Said as what it is, not as the meaningless errno a vanished device leaves behind.
    QCOMPARE(error.message,
             QStringLiteral("Port 1 (%1) went away; the port was closed.").arg(pty.slavePath()));

    // A port that kept reporting its error would wake the event loop constantly.
    // The counter lives on this stack frame, so its connection must end with it.
    int wakeUps = 0;
    QObject counting;
    connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake, &counting,
            [&] { ++wakeUps; });
    QTest::qWait(300);
    QCOMPARE(lost.size(), 1);
    QVERIFY2(wakeUps < 1000, qPrintable(QString::number(wakeUps)));

    // The output fails plainly now, and a port that is back opens again.
    QCOMPARE(port.setOutput(u"O")->number, ErrorNumber::PortNotOpen);
    Pty again;
    port.setPortMap(mapTo({again.slavePath()}));
    QVERIFY(!port.setPortOpen(true));
    QVERIFY(!port.setOutput(u"O"));
    QCOMPARE(again.readFor(2000ms), QByteArray("O"));
}

// A far end that stops reading: the system takes characters until its own buffer is full, and
// then the panel's port refuses the next one at once, without holding the window, and keeps
// nothing of it to hand over later.
void TestSerial::fullLineRefusesTheCommand()
{
    Pty pty;
    MSComm port;
    port.setPortMap(mapTo({pty.slavePath()}));
    OpenView view;
    PanelActions actions(view, port);
    QVERIFY(!port.setPortOpen(true));

    qsizetype queued = 0;
    Failure refused;
    while (queued < 1024 * 1024 && !(refused = port.setOutput(u"x"))) {
        ++queued;
    }
    QVERIFY2(refused, "a megabyte nobody reads was taken");
    QCOMPARE(refused->number, ErrorNumber::TransmitBufferFull);
    QVERIFY(port.PortOpen());

    actions.OutOn_Click(0);
    QCOMPARE(view.errors.size(), 1);
    QCOMPARE(view.errors.first().number, ErrorNumber::TransmitBufferFull);
    QCOMPARE(view.errors.first().message,
             QStringLiteral("Port 1 (%1) is not taking characters: the system takes none now. "
                            "Of the command's 4 bytes the system took 0; 4 waited and were not "
                            "sent.")
                 .arg(pty.slavePath()));
    QVERIFY(view.lamps.isEmpty());

    // Once the far end reads again it gets what was queued, and nothing of the refused click.
    QByteArray drained;
    QTRY_VERIFY_WITH_TIMEOUT((drained += pty.readNow(), drained.size() >= queued), Patience);
    QVERIFY(!port.setOutput(u"\r"));
    QTRY_VERIFY_WITH_TIMEOUT((drained += pty.readNow(), drained.endsWith('\r')), Patience);
    QCOMPARE(drained, QByteArray(queued, 'x') + '\r');
}

void TestSerial::writeWaitsForTheLine_data()
{
    QTest::addColumn<StuckLine::Kind>("kind");
    QTest::addColumn<bool>("freed"); // the line takes characters again within the wait
    QTest::newRow("far end never reads") << StuckLine::Kind::FarEndNotReading << false;
    QTest::newRow("output suspended throughout") << StuckLine::Kind::OutputSuspended << false;
    QTest::newRow("far end reads again") << StuckLine::Kind::FarEndNotReading << true;
    QTest::newRow("output resumed") << StuckLine::Kind::OutputSuspended << true;
}

// With the tools' write wait, a character written to a line that takes nothing waits for the
// line, without the event loop, and goes out once it moves; on a line that stays stuck the write
// gives up at the bound and says so, nothing of it goes out, and the port stays usable.
void TestSerial::writeWaitsForTheLine()
{
    QFETCH(StuckLine::Kind, kind);
    QFETCH(bool, freed);

    Pty pty;
    StuckLine line(pty, kind);
    QVERIFY(line.isStuck());
    MSComm port;
    port.setPortMap(mapTo({pty.slavePath()}));
    port.setWriteWait(MSComm::StallBound);
    QVERIFY(!port.setPortOpen(true));

    if (freed) {
        const FreedLater board(pty, line, 200ms);
        QCOMPARE(told(port.setOutput(u"O1A\r")), QString());
        QCOMPARE(told(port.drain()), QString());
        QCOMPARE(board.waitFor(4), QByteArray("O1A\r"));
        return;
    }
    QCOMPARE(told(port.setOutput(u"O1A\r")),
             QStringLiteral("303 Port 1 (%1) is not taking characters: the line took none for "
                            "0.5 s.")
                 .arg(pty.slavePath()));
    QVERIFY(port.PortOpen());
    QCOMPARE(told(port.setPortOpen(false)), QString());
    QVERIFY(!port.PortOpen());
    QCOMPARE(line.release(), QByteArray());
}

// The window on a line that takes nothing: a click fails at once with error 303 and nothing of
// the command is kept to go out later, so Close closes at once.
void TestSerial::closingAStuckLine()
{
    Pty pty;
    StuckLine line(pty, StuckLine::Kind::FarEndNotReading);
    QVERIFY(line.isStuck());
    MSComm port;
    port.setPortMap(mapTo({pty.slavePath()}));
    OpenView view;
    PanelActions actions(view, port);
    QVERIFY(!port.setPortOpen(true));
    actions.OutOn_Click(0);
    QCOMPARE(view.errors.size(), 1);
    QCOMPARE(view.errors.constFirst().number, ErrorNumber::TransmitBufferFull);
    QCOMPARE(view.errors.constFirst().message,
             QStringLiteral("Port 1 (%1) is not taking characters: the system takes none now. "
                            "Of the command's 4 bytes the system took 0; 4 waited and were not "
                            "sent.")
                 .arg(pty.slavePath()));
    QVERIFY(view.lamps.isEmpty());

    actions.Command1_Click();
    QCOMPARE(view.errors.size(), 1);
    QVERIFY(!port.PortOpen());
    QCOMPARE(view.shownCaption, QStringLiteral("Open"));
    QCOMPARE(line.release(), QByteArray());
}

void TestSerial::openErrors_data()
{
    QTest::addColumn<Obstacle>("obstacle");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("says");
    QTest::newRow("missing device")
        << Obstacle::Missing << 203 << "could not be opened: the device does not exist.";
    QTest::newRow("device the user may not open")
        << Obstacle::NoPermission << 204 << "could not be opened: permission denied.";
    // Whoever holds it, this user could not open it: that is the answer that helps.
    QTest::newRow("device the user may not open, locked by another program")
        << Obstacle::NoPermissionAndLocked << 204 << "could not be opened: permission denied.";
    QTest::newRow("locked by another program")
        << Obstacle::LockedByOther << 205 << "is in use by another program";
    QTest::newRow("held for exclusive use by a program without a lock file")
        << Obstacle::HeldExclusively << 205 << "is in use by another program";
}

// Each opening is made by another program, as the suite runs as root and root may open
// anything: as root that program is the user nobody.
void TestSerial::openErrors()
{
    QFETCH(Obstacle, obstacle);
    QFETCH(int, error);
    QFETCH(QString, says);

    Pty pty;
    QString device = pty.slavePath();
    const QByteArray path = QFile::encodeName(device);
    std::optional<OtherProgram> other;
    ScopedFd exclusive;
    switch (obstacle) {
    case Obstacle::Missing:
        device = QStringLiteral("/dev/ttyUSB-varnok-missing");
        break;
    case Obstacle::NoPermission:
        QCOMPARE(::chmod(path.constData(), 0), 0);
        break;
    case Obstacle::NoPermissionAndLocked:
        QCOMPARE(::chmod(path.constData(), 0), 0);
        other.emplace(writingLock(
            QDir(m_locks.path()).filePath(varnok::lockFileNames(device).first()), LockForm::Hdb));
        QCOMPARE(other->answer(), QByteArray("written"));
        break;
    case Obstacle::LockedByOther:
        QCOMPARE(::chmod(path.constData(), 0666), 0);
        other.emplace(holding(device));
        QCOMPARE(other->answer(), QByteArray("open"));
        break;
    case Obstacle::HeldExclusively:
        QCOMPARE(::chmod(path.constData(), 0666), 0);
        exclusive.reset(openDevice(device));
        QCOMPARE(::ioctl(exclusive.get(), TIOCEXCL), 0);
        break;
    }

    const QByteArray answer = inOtherProgram([&] { return openPortOne(device); });
    const QString expected = QStringLiteral("%1 Port 1 (%2) %3").arg(error).arg(device, says);
    QVERIFY2(answer.startsWith(expected.toUtf8()), answer.constData());
}

void TestSerial::openPortKeepsItsDevice()
{
    Pty pty;
    MSComm holder;
    holder.setPortMap(mapTo({pty.slavePath()}));
    QVERIFY(!holder.setPortOpen(true));

    QCOMPARE(openPortOne(pty.slavePath()), QByteArray("205 Port 1 (") + pty.slavePath().toUtf8() +
                                               ") is in use by this program already (lock file " +
                                               QFile::encodeName(qtLockFilePath(pty.slavePath())) +
                                               ").");
    QVERIFY(holder.PortOpen());
    QVERIFY(!holder.setOutput(u"x"));
    QCOMPARE(pty.readFor(2000ms), QByteArray("x"));
    QCOMPARE(holder.setCommPort(2)->number, ErrorNumber::PortAlreadyOpen);
    QCOMPARE(holder.setPortOpen(true)->number, ErrorNumber::PortAlreadyOpen);
}

void TestSerial::writeWhileClosed()
{
    MSComm port;
    const Failure failure = port.setOutput(u"O");
    QVERIFY(failure);
    QCOMPARE(failure->number, ErrorNumber::PortNotOpen);
    QVERIFY(!port.setPortOpen(false));
}

QTEST_GUILESS_MAIN(TestSerial)
#include "tst_serial.moc"
