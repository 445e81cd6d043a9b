// The image-library self-test, as the main window runs it while it is built.

#include "clientaccess.h"
#include "dialogwatcher.h"
#include "failingallocator.h"
#include "isolatedsettings.h"
#include "logcapture.h"

#include <QtTest>

#include <stdexcept>

class TestSelfTest : public QObject
{
    Q_OBJECT

private slots:
    void passesWithAWorkingLibrary();
    void failureIsReported_data();
    void failureIsReported();
};

namespace {
// The version part comes from the header's version macro, so it matches whichever library the test
// is built against.
const QString versionLine = QStringLiteral("OpenCV版本: ") + CV_VERSION;

// Keeps only the lines with a self-test prefix, dropping camera and other messages.
QStringList selfTestLines(const QStringList &lines)
{
    QStringList result;
    for (const QString &line : lines) {
        if (line.startsWith("OpenCV") || line.startsWith("标准异常"))
            result.append(line);
    }
    return result;
}
} // namespace

// With the normal allocator the constructor logs the version line and the success line. A second,
// direct call returns true and logs the same two lines.
void TestSelfTest::passesWithAWorkingLibrary()
{
    IsolatedSettings settings;
    DialogWatcher dialogs;
    LogCapture log;
    QuorvidClient window;

    QCOMPARE(selfTestLines(log.lines()), QStringList({versionLine, "OpenCV初始化成功"}));
    // No "Error" box: only the camera may have had something to say.
    for (const auto &record : dialogs.records())
        QVERIFY2(record.title != "Error", qPrintable(describe(record)));

    log.clear();
    QVERIFY(ClientAccess::initOpenCV(window));
    QCOMPARE(log.lines(), QStringList({versionLine, "OpenCV初始化成功"}));
}

void TestSelfTest::failureIsReported_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("expectedLine");

    // The expected text uses what() of an identical exception, so the library's own formatting of
    // code, function, file and line is matched.
    const cv::Exception libraryError(cv::Error::StsNoMem, "no memory for you", "allocate", "test.cpp", 7);
    QTest::newRow("library exception") << 0 << QString("OpenCV异常: ") + QString::fromUtf8(libraryError.what());
    QTest::newRow("standard exception") << 1 << QString("标准异常: out of test memory");
    QTest::newRow("anything else") << 2 << QString("OpenCV初始化过程中发生未知异常");
    QTest::newRow("matrix without data") << 3 << QString("OpenCV测试矩阵创建失败");
}

void TestSelfTest::failureIsReported()
{
    QFETCH(int, kind);
    QFETCH(QString, expectedLine);

    IsolatedSettings settings;
    DialogWatcher dialogs;
    LogCapture log;
    std::unique_ptr<QuorvidClient> window;
    {
        // kind selects how the allocation fails: 0 throws a library exception, 1 a standard
        // exception, 2 an int, and any other value returns normally, which leaves the matrix
        // without data.
        FailingAllocator failing([kind] {
            switch (kind) {
            case 0:
                throw cv::Exception(cv::Error::StsNoMem, "no memory for you", "allocate", "test.cpp", 7);
            case 1:
                throw std::runtime_error("out of test memory");
            case 2:
                throw 42;
            default:
                return;
            }
        });
        window = std::make_unique<QuorvidClient>();
    }

    // Each failure logs the version line and then exactly one failure line, never the success
    // line.
    QCOMPARE(selfTestLines(log.lines()), QStringList({versionLine, expectedLine}));
    QCOMPARE(log.count("OpenCV初始化成功"), 0);

    // Exactly one critical box, offering only OK and parented to the window.
    QCOMPARE(dialogs.count(), 1);
    const DialogWatcher::Record &box = dialogs.records().first();
    QCOMPARE(describe(box), QString("critical|Error|Failed to initialize OpenCV!"));
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(box.parent.data(), window.get());
}

QTEST_MAIN(TestSelfTest)
#include "tst_selftest.moc"
