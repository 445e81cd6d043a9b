// What the entry function sets up before the window exists, and the first
// lines the real program writes.

#include "logcapture.h"
#include "startup.h"

#include <QtTest>

#include <QDir>
#include <QNetworkProxyFactory>
#include <QProcess>

#include <opencv2/core/version.hpp>

class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void identity();
    void searchPathIsRegisteredAndLogged();
    void systemProxyIsSwitchedOff();
    void programLogsTheSearchPathFirst();
};

namespace {
const QString openCvDirectory = "E:/qt_project/opencv/build/x64/vc16/bin";
const QString searchPathLine = "OpenCV DLL search path added: " + openCvDirectory;
} // namespace

void TestStartup::identity()
{
    // The expected name, organization and version are compared literally, so they must change
    // together with Startup.
    Startup::setApplicationIdentity();
    QCOMPARE(QCoreApplication::applicationName(), QString("QuorvidAccess 人脸识别系统"));
    QCOMPARE(QCoreApplication::organizationName(), QString("QuorvidTeam"));
    QCOMPARE(QCoreApplication::applicationVersion(), QString("1.0.0"));
}

void TestStartup::searchPathIsRegisteredAndLogged()
{
    LogCapture log;
    Startup::addOpenCvSearchPath();
    // Exactly one entry is expected under the "opencv_dll" prefix.
    QCOMPARE(QDir::searchPaths("opencv_dll"), QStringList(openCvDirectory));
    // Startup must log this one line and nothing else during the call.
    QCOMPARE(log.lines(), QStringList(searchPathLine));
    // The directory need not exist.
    QVERIFY(!QDir(openCvDirectory).exists());
}

void TestStartup::systemProxyIsSwitchedOff()
{
    // Turning the setting on first makes the check prove that disableSystemProxy switched it off,
    // not that it was already off.
    QNetworkProxyFactory::setUseSystemConfiguration(true);
    Startup::disableSystemProxy();
    QVERIFY(!QNetworkProxyFactory::usesSystemConfiguration());
}

void TestStartup::programLogsTheSearchPathFirst()
{
    QProcess client;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A proxy in the environment must not matter.
    environment.insert("http_proxy", "http://127.0.0.1:9");
    environment.insert("all_proxy", "socks5://127.0.0.1:9");
    client.setProcessEnvironment(environment);
    // Only standard error is read below, where the default message handler writes, so the line
    // indices count stderr lines only.
    client.setProcessChannelMode(QProcess::SeparateChannels);
    client.start(QUORVID_CLIENT_BINARY, QStringList());
    QVERIFY2(client.waitForStarted(), qPrintable(client.errorString()));

    QByteArray output;
    // The macro re-evaluates the expression until it holds, processing events between tries; each
    // pass appends whatever new stderr arrived, so output grows until the success line appears or
    // 20000 ms pass.
    QTRY_VERIFY_WITH_TIMEOUT((output += client.readAllStandardError()).contains("OpenCV初始化成功"), 20000);
    // The client keeps running after startup, so it is killed once the lines are in, and
    // waitForFinished reaps it.
    client.kill();
    client.waitForFinished();

    const QStringList lines = QString::fromUtf8(output).split('\n');
    // value() returns an empty string past the end, so short output fails the comparison instead
    // of indexing out of range.
    QCOMPARE(lines.value(0), searchPathLine);
    // CV_VERSION comes from the OpenCV headers this test is built with, so the client must report
    // that same version.
    QCOMPARE(lines.value(1), QString("OpenCV版本: ") + CV_VERSION);
    QCOMPARE(lines.value(2), QString("OpenCV初始化成功"));
}

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
