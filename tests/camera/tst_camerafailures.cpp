// What the camera start and the preview do when Qt's multimedia calls throw.
// This executable carries its own QMediaDevices::videoInputs and
// QVideoFrame::toImage, which take the place of Qt's here only.

#include "clientaccess.h"
#include "dialogwatcher.h"
#include "isolatedsettings.h"
#include "logcapture.h"

#include <QtTest>

#include <QCameraDevice>
#include <QMediaDevices>
#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <QVideoSink>

#include <stdexcept>

namespace {
// Selects what the substitutes below do: None lets them return normally, StandardException makes
// them throw std::runtime_error, and OtherException makes them throw a bare int.
enum class Failure { None, StandardException, OtherException };
// Shared between the test functions and the substituted Qt calls. init() resets it, so a failure
// set by one data row does not reach the next test.
Failure devicesFailure = Failure::None;
Failure toImageFailure = Failure::None;

// Returns without effect for None. For StandardException the exception's what() is the given text,
// which startFailure_data expects to find in the dialog.
void fail(Failure failure, const char *what)
{
    if (failure == Failure::StandardException)
        throw std::runtime_error(what);
    if (failure == Failure::OtherException)
        throw 7;
}
} // namespace

// Because this executable defines it, the window gets this device list instead of Qt's. Unless a
// throw is requested, it reports no devices at all.
QList<QCameraDevice> QMediaDevices::videoInputs()
{
    fail(devicesFailure, "设备列表不可用");
    return {};
}

// Does not look at the frame's pixels. It returns a solid green image of the frame's size, so a
// frame with no mapped data still produces a picture, and the frame after a failure can be
// recognised by its green pixel.
QImage QVideoFrame::toImage() const
{
    fail(toImageFailure, "frame went away");
    QImage image(size(), QImage::Format_RGB32);
    image.fill(Qt::green);
    return image;
}

class TestCameraFailures : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void startFailure_data();
    void startFailure();
    void frameFailure_data();
    void frameFailure();

private:
    std::unique_ptr<IsolatedSettings> settings;
    std::unique_ptr<DialogWatcher> dialogs;
};

// Runs before every test function and data row, so each window starts with fresh settings, an
// empty dialog record and no failure armed.
void TestCameraFailures::init()
{
    settings = std::make_unique<IsolatedSettings>();
    dialogs = std::make_unique<DialogWatcher>();
    devicesFailure = Failure::None;
    toImageFailure = Failure::None;
}

void TestCameraFailures::cleanup()
{
    dialogs.reset();
    settings.reset();
}

void TestCameraFailures::startFailure_data()
{
    QTest::addColumn<Failure>("failure");
    QTest::addColumn<QString>("dialog");

    QTest::newRow("standard exception")
        << Failure::StandardException << "critical|Camera Error|Exception: 设备列表不可用";
    QTest::newRow("anything else") << Failure::OtherException << "critical|Camera Error|初始化摄像头失败";
}

// The failure is armed before the window is built, because constructing the window already starts
// the camera: the dialog is on record right after construction.
void TestCameraFailures::startFailure()
{
    QFETCH(Failure, failure);
    QFETCH(QString, dialog);

    devicesFailure = failure;
    QuorvidClient window;

    QCOMPARE(dialogs->count(), 1);
    QCOMPARE(describe(dialogs->records().first()), dialog);
    QCOMPARE(dialogs->records().first().buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(dialogs->records().first().parent.data(), &window);
    QVERIFY(!ClientAccess::cameraActive(window));
    QVERIFY(!ClientAccess::camera(window));
    // The window carries on without a camera.
    QCOMPARE(ClientAccess::ui(window).statusLabel->text(), QString("Ready to login"));
    // The failure stays armed, so a second start throws again. It returns false and shows one more
    // dialog instead of changing state silently.
    QVERIFY(!ClientAccess::initCamera(window));
    QCOMPARE(dialogs->count(), 2);
}

void TestCameraFailures::frameFailure_data()
{
    QTest::addColumn<Failure>("failure");
    QTest::addColumn<QString>("line");

    QTest::newRow("standard exception") << Failure::StandardException
                                        << "处理帧时发生异常: frame went away";
    QTest::newRow("anything else") << Failure::OtherException << "处理帧时发生未知异常";
}

void TestCameraFailures::frameFailure()
{
    QFETCH(Failure, failure);
    QFETCH(QString, line);

    // With no failure armed, the substitute device list is empty, so construction raises the
    // no-camera warning, which the next line clears.
    QuorvidClient window; // no camera: the one warning about it is answered
    dialogs->clear();
    // Forced on so that frames reach the preview handler even though no camera was started.
    ClientAccess::cameraActive(window) = true;
    QLabel *view = ClientAccess::ui(window).cameraView;
    QVideoSink *sink = ClientAccess::videoSink(window);
    const QVideoFrame frame(QVideoFrameFormat(QSize(640, 480), QVideoFrameFormat::Format_XRGB8888));

    LogCapture log;
    toImageFailure = failure;
    // The log is checked right after this call, so the test relies on the frame reaching the
    // window's handler inside it.
    sink->setVideoFrame(frame);
    QCOMPARE(log.lines(), QStringList(line));
    // A throwing conversion leaves the view exactly as built: no pixmap and the initial text.
    QVERIFY(view->pixmap().isNull());
    QCOMPARE(view->text(), QString("Camera view"));

    // The next frame is shown as usual.
    toImageFailure = Failure::None;
    log.clear();
    sink->setVideoFrame(QVideoFrame(frame.surfaceFormat()));
    QVERIFY(log.lines().isEmpty());
    QVERIFY(!view->pixmap().isNull());
    QCOMPARE(view->pixmap().toImage().pixelColor(10, 10), QColor(Qt::green));
    // Frame failures only log; neither of the two frames raised a dialog.
    QCOMPARE(dialogs->count(), 0);
}

QTEST_MAIN(TestCameraFailures)
#include "tst_camerafailures.moc"
