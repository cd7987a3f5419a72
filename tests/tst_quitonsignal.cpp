#include "patience.h"
#include "quitonsignal.h"

#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace varnok;
using namespace varnok::testing;

namespace {

enum class Source
{
    WriteToPipeNobodyReads,
    WritePastFileSizeLimit,
    AnotherProcess,
};

// A write that the system answers with a signal at the writer: the write's errno.
int writeThatRaises(Source source, const QString &folder)
{
    int fd = -1;
    rlimit saved{};
    if (source == Source::WriteToPipeNobodyReads) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            return -1;
        }
        ::close(ends[0]);
        fd = ends[1];
    } else {
        fd = ::open(QFile::encodeName(folder + QStringLiteral("/file")).constData(),
                    O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ::getrlimit(RLIMIT_FSIZE, &saved);
        rlimit none = saved;
        none.rlim_cur = 0;
        ::setrlimit(RLIMIT_FSIZE, &none);
    }
    const int code = ::write(fd, "x", 1) < 0 ? errno : 0;
    if (source == Source::WritePastFileSizeLimit) {
        ::setrlimit(RLIMIT_FSIZE, &saved);
    }
    ::close(fd);
    return code;
}

// The signal sent by a child process, as `kill` sends it; true once the child has sent it.
bool sendFromAnotherProcess(int signalNumber)
{
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(::kill(parent, signalNumber) == 0 ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

} // namespace

Q_DECLARE_METATYPE(Source)

class TestQuitOnSignal : public QObject
{
    Q_OBJECT

private slots:
    void requestsComeFromOutside_data();
    void requestsComeFromOutside();
};

void TestQuitOnSignal::requestsComeFromOutside_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<Source>("source");
    QTest::addColumn<int>("writeError"); // for the program's own write
    QTest::newRow("own write to a pipe nobody reads")
        << int(SIGPIPE) << Source::WriteToPipeNobodyReads << EPIPE;
    QTest::newRow("own write past the file size limit")
        << int(SIGXFSZ) << Source::WritePastFileSizeLimit << EFBIG;
    QTest::newRow("SIGPIPE from another process") << int(SIGPIPE) << Source::AnotherProcess << 0;
    QTest::newRow("SIGXFSZ from another process") << int(SIGXFSZ) << Source::AnotherProcess << 0;
    QTest::newRow("SIGUSR1 from another process") << int(SIGUSR1) << Source::AnotherProcess << 0;
}

// SIGPIPE and SIGXFSZ mean two things: the system's answer to the program's own write, which
// then fails as a write error for its writer to report, or a request from outside to end, like
// SIGTERM. Only the second is a request. A signal sent from outside after the program's own one
// is the first request, so the own one was not merely left waiting.
void TestQuitOnSignal::requestsComeFromOutside()
{
    QFETCH(int, signalNumber);
    QFETCH(Source, source);
    QFETCH(int, writeError);

    QuitOnSignal quitOnSignal;
    QVERIFY2(quitOnSignal.isWatching(), qPrintable(quitOnSignal.failure()));
    QSignalSpy requested(&quitOnSignal, &QuitOnSignal::requested);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());

    if (source == Source::AnotherProcess) {
        QVERIFY(sendFromAnotherProcess(signalNumber));
        QVERIFY(requested.wait(Patience));
        QCOMPARE(requested.takeFirst().constFirst().toInt(), signalNumber);
        return;
    }
    QCOMPARE(writeThatRaises(source, folder.path()), writeError);
    QCOMPARE(quitOnSignal.takePending(), 0);
    QVERIFY(sendFromAnotherProcess(SIGTERM));
    QVERIFY(requested.wait(Patience));
    QCOMPARE(requested, (QList<QList<QVariant>>{{int(SIGTERM)}}));
}

int main(int argc, char *argv[])
{
    // As every program does, before anything else: no thread may take the signals.
    QuitOnSignal::blockQuitSignals();
    QCoreApplication app(argc, argv);
    TestQuitOnSignal test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_quitonsignal.moc"
