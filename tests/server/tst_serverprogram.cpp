// The real quorvid-server program: its command line, its "listening" line,
// a registration that outlives kill -9, and an orderly stop on SIGTERM.
#include "testclient.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

// Runs the built server program as a child process, whose path is given by QUORVID_SERVER_PROGRAM.
// It talks to it over loopback, judging it only by exit codes, output and answers.
class TestServerProgram : public QObject
{
    Q_OBJECT

private slots:
    void helpAndVersion_data();
    void helpAndVersion();
    void badArguments_data();
    void badArguments();
    void registrationSurvivesKill();
    void terminationSignalEndsItCleanly_data();
    void terminationSignalEndsItCleanly();

private:
    // Starts the server on a free loopback port; 0 when it did not come up.
    quint16 start(QProcess &process, const QString &dataDir);
};

// Waits until a whole line is readable or the process has exited, so a program that dies early
// fails quickly rather than after 20 s. The first output line must match the listening line
// exactly. The port is taken from its digits.
quint16 TestServerProgram::start(QProcess &process, const QString &dataDir)
{
    process.start(QStringLiteral(QUORVID_SERVER_PROGRAM),
                  {"--listen", "127.0.0.1:0", "--data", dataDir});
    if (!process.waitForStarted(10000))
        return 0;
    if (!QTest::qWaitFor([&process] { return process.canReadLine()
                                          || process.state() == QProcess::NotRunning; }, 20000))
        return 0;
    const QString line = QString::fromUtf8(process.readLine());
    const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral("^listening on 127\\.0\\.0\\.1:(\\d+)\n$")).match(line);
    return match.hasMatch() ? quint16(match.captured(1).toUInt()) : 0;
}

void TestServerProgram::helpAndVersion_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QStringList>("expected");

    // Help output must mention each option and the liveness note. Version output must begin with
    // the text listed in the row.
    QTest::newRow("help") << "--help"
                          << QStringList{"--listen <ADDR:PORT>", "--data <DIR>", "--threshold",
                                         "--max-failures", "--lockout-seconds", "--version",
                                         "without liveness detection"};
    QTest::newRow("version") << "--version" << QStringList{"quorvid-server 1."};
}

// Both options must print to standard output and exit with code 0.
void TestServerProgram::helpAndVersion()
{
    QFETCH(QString, option);
    QFETCH(QStringList, expected);

    QProcess process;
    process.start(QStringLiteral(QUORVID_SERVER_PROGRAM), {option});
    QVERIFY(process.waitForFinished(20000));
    QCOMPARE(process.exitCode(), 0);
    const QString output = QString::fromUtf8(process.readAllStandardOutput());
    for (const QString &text : expected)
        QVERIFY2(output.contains(text), qPrintable(text));
}

void TestServerProgram::badArguments_data()
{
    QTest::addColumn<QStringList>("arguments");

    // Each row makes exactly one option invalid. 65536 is one above the largest port number.
    QTest::newRow("listen without port") << QStringList{"--listen", "127.0.0.1"};
    QTest::newRow("listen port too big") << QStringList{"--listen", "127.0.0.1:65536"};
    QTest::newRow("listen bad host") << QStringList{"--listen", "nowhere:8101"};
    QTest::newRow("threshold not a number") << QStringList{"--threshold", "close"};
    QTest::newRow("negative failures") << QStringList{"--max-failures", "-1"};
    QTest::newRow("lockout not a number") << QStringList{"--lockout-seconds", "5m"};
}

// A valid --data is added so only the row's option is at fault. Rejection means exit code 2,
// nothing on standard output, and an error on standard error that starts with the program-name
// prefix.
void TestServerProgram::badArguments()
{
    QFETCH(QStringList, arguments);

    QTemporaryDir dir;
    QProcess process;
    process.start(QStringLiteral(QUORVID_SERVER_PROGRAM), arguments + QStringList{"--data", dir.path()});
    QVERIFY(process.waitForFinished(20000));
    QCOMPARE(process.exitCode(), 2);
    QVERIFY(process.readAllStandardOutput().isEmpty());
    QVERIFY(process.readAllStandardError().startsWith("quorvid-server: "));
}

// The process is killed as soon as the registration answer arrives, with no chance to shut down.
// The stored user must therefore already be durable when the answer is sent. CrashExit confirms
// the kill, not a normal exit, ended it.
void TestServerProgram::registrationSurvivesKill()
{
    QTemporaryDir dir;
    QProcess first;
    first.setProcessChannelMode(QProcess::SeparateChannels);
    const quint16 port = start(first, dir.path());
    QVERIFY2(port != 0, first.readAllStandardError().constData());

    {
        TestClient client;
        QVERIFY(client.connectTo(port));
        const Response registered = client.exchange("register", "grace", "pw", testPicture("face-hopper.jpg"));
        QVERIFY(registered.success);
        QCOMPARE(registered.message, QStringLiteral("Registration successful"));
        first.kill(); // SIGKILL right after the answer
        QVERIFY(first.waitForFinished(10000));
        QCOMPARE(first.exitStatus(), QProcess::CrashExit);
    }

    // A second process on the same data directory must accept the login with another capture and
    // refuse a second registration of the name.
    QProcess second;
    const quint16 secondPort = start(second, dir.path());
    QVERIFY(secondPort != 0);
    TestClient client;
    QVERIFY(client.connectTo(secondPort));
    const Response login = client.exchange("login", "grace", "pw", testPicture("face-hopper-2.jpg"));
    QVERIFY(login.success);
    QCOMPARE(login.message, QStringLiteral("Login successful"));
    QCOMPARE(client.exchange("register", "grace", "pw", testPicture("face-hopper.jpg")).success, false);

    // On Unix, terminate() sends SIGTERM, so the second process is stopped in an orderly way.
    second.terminate();
    QVERIFY(second.waitForFinished(10000));
}

void TestServerProgram::terminationSignalEndsItCleanly_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

// The signal is sent with POSIX kill to the child's process id. NormalExit with code 0 means the
// program caught the signal and returned from main. A process ended by an uncaught SIGTERM or
// SIGINT would count as a crash exit.
void TestServerProgram::terminationSignalEndsItCleanly()
{
    QFETCH(int, signalNumber);

    QTemporaryDir dir;
    QProcess server;
    const quint16 port = start(server, dir.path());
    QVERIFY(port != 0);
    {
        TestClient client;
        QVERIFY(client.connectTo(port));
        QVERIFY(client.exchange("register", "grace", "pw", testPicture("face-hopper.jpg")).success);
    }

    QCOMPARE(::kill(pid_t(server.processId()), signalNumber), 0);
    QVERIFY(server.waitForFinished(10000));
    QCOMPARE(server.exitStatus(), QProcess::NormalExit);
    QCOMPARE(server.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestServerProgram)
#include "tst_serverprogram.moc"
