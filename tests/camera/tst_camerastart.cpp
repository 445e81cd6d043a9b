// Camera start, preview and capture through Qt's real multimedia path, fed
// by the fake camera. Each CTest entry runs some of these functions in a
// process whose fake camera is set up for them (see CMakeLists.txt): the
// device list is read once per process.

#include "cameratesthelpers.h"
#include "clientaccess.h"
#include "dialogwatcher.h"
#include "isolatedsettings.h"
#include "logcapture.h"
#include "quorvidclient.h"

#include <QCamera>
#include <QCameraDevice>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVideoSink>

#include <memory>

using namespace CameraTest;

namespace {

// Milliseconds to wait for frames from the fake camera pipeline, used by every QTRY wait below.
constexpr int frameTimeout = 10000;

// What the window last put into the preview label, as an image. It is null until a frame has been
// shown.
QImage previewImage(QuorvidClient &window)
{
    return ClientAccess::ui(window).cameraView->pixmap().toImage();
}

// Samples the middle pixel, for example (240, 180) in a 480x360 preview.
QColor centreColour(const QImage &image)
{
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

} // namespace

class TestCameraStart : public QObject
{
    Q_OBJECT

private slots:
    // Fake camera: formats 1920x1080, 1280x720, 640x480, solid red.
    void startLogsChosenFormat();
    void secondStartChangesNothing();
    void previewShowsLiveFrames();
    void captureFromLivePreview();
    void teardownWithCameraRunning();
    // Fake camera whose caps carry ranges only.
    void startWithoutFormats();
    // Two fake cameras: 800x600 red first, 640x480 blue second.
    void firstDeviceIsUsed();
    // No camera at all.
    void noDevice();

private:
    // Lives as long as the test object, so every test function in the process runs against the
    // same isolated settings.
    IsolatedSettings settings;
};

// Of 1920x1080, 1280x720 and 640x480, only 640x480 has the smallest count of at least 307200
// pixels, so index 2 is chosen. The format must be logged before the start line, meaning the
// format is set before the camera starts.
void TestCameraStart::startLogsChosenFormat()
{
    LogCapture log;
    DialogWatcher dialogs;
    QuorvidClient window;

    QCOMPARE(dialogs.count(), 0);
    QCOMPARE(log.linesStartingWith("设置相机分辨率:"),
             QStringList{"设置相机分辨率: QSize(640, 480) 最大帧率: 30"});
    const QStringList lines = log.lines();
    QVERIFY(lines.indexOf("相机已启动") > lines.indexOf("设置相机分辨率: QSize(640, 480) 最大帧率: 30"));
    QCOMPARE(log.count("相机已启动"), 1);

    QCamera *camera = ClientAccess::camera(window);
    QVERIFY(camera);
    QCOMPARE(camera->parent(), &window);
    QCOMPARE(camera->cameraFormat().resolution(), QSize(640, 480));
    QVERIFY(ClientAccess::cameraActive(window));
    QCOMPARE(ClientAccess::ui(window).statusLabel->text(), QString("Ready to login"));

    // The format reached the stream, not only the camera object.
    QVideoSink *sink = ClientAccess::videoSink(window);
    // Checking the sink's frame size proves the pipeline delivers 640x480, not just that the
    // QCamera object reports it.
    QTRY_COMPARE_WITH_TIMEOUT(sink->videoFrame().size(), QSize(640, 480), frameTimeout);
}

// A second start on a running camera must succeed as a no-op. It keeps the same QCamera, which the
// QPointer would report as destroyed, logs nothing and shows no dialog.
void TestCameraStart::secondStartChangesNothing()
{
    DialogWatcher dialogs;
    QuorvidClient window;
    QPointer<QCamera> camera = ClientAccess::camera(window);
    QVERIFY(camera);

    LogCapture log;
    QVERIFY(ClientAccess::initCamera(window));
    QCOMPARE(ClientAccess::camera(window), camera.data());
    QVERIFY(camera);
    QCOMPARE(log.lines(), QStringList());
    QCOMPARE(dialogs.count(), 0);
}

// The fixed 480x400 label turns a 640x480 frame into 480x360: the scale factor is min(480/640,
// 400/480) = 0.75, so the aspect ratio is kept.
void TestCameraStart::previewShowsLiveFrames()
{
    DialogWatcher dialogs;
    QuorvidClient window;
    QLabel *view = ClientAccess::ui(window).cameraView;
    view->setFixedSize(480, 400);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(view->size(), QSize(480, 400));

    QTRY_VERIFY_WITH_TIMEOUT(!view->pixmap().isNull(), frameTimeout);
    QVERIFY(view->text().isEmpty());
    const QImage shown = previewImage(window);
    QCOMPARE(shown.size(), QSize(480, 360));
    QVERIFY2(near(centreColour(shown), Qt::red), qPrintable(centreColour(shown).name()));

    // Frames keep coming: each one replaces the pixmap.
    const qint64 first = view->pixmap().cacheKey();
    // cacheKey differs for every newly set pixmap, so a change shows that a later frame replaced
    // the first one.
    QTRY_VERIFY_WITH_TIMEOUT(view->pixmap().cacheKey() != first, frameTimeout);
}

// In an 800x400 label the factor is min(800/640, 400/480) = 0.833, giving 533x400. The decoded
// capture has that size too, so the capture encodes the shown pixmap, not the raw 640x480 frame.
void TestCameraStart::captureFromLivePreview()
{
    DialogWatcher dialogs;
    QuorvidClient window;
    QLabel *view = ClientAccess::ui(window).cameraView;
    view->setFixedSize(800, 400);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY_WITH_TIMEOUT(!view->pixmap().isNull(), frameTimeout);
    QCOMPARE(view->pixmap().size(), QSize(533, 400));

    ClientAccess::ui(window).captureButton->click();

    QCOMPARE(dialogs.count(), 0);
    QCOMPARE(ClientAccess::ui(window).statusLabel->text(), QString("成功捕获人脸图像"));
    const QImage decoded = decodeJpeg(ClientAccess::faceImageData(window));
    QCOMPARE(decoded.size(), QSize(533, 400));
    QVERIFY2(near(centreColour(decoded), Qt::red), qPrintable(centreColour(decoded).name()));
}

// Checks the order of teardown: the camera must report activeChanged(false) while it still exists,
// before it is destroyed along with its parent window.
void TestCameraStart::teardownWithCameraRunning()
{
    DialogWatcher dialogs;
    auto window = std::make_unique<QuorvidClient>();
    QLabel *view = ClientAccess::ui(*window).cameraView;
    QTRY_VERIFY_WITH_TIMEOUT(!view->pixmap().isNull(), frameTimeout);

    QPointer<QCamera> camera = ClientAccess::camera(*window);
    QVERIFY(camera && camera->isActive());
    bool stoppedWhileAlive = false;
    connect(camera.data(), &QCamera::activeChanged, this, [&](bool active) {
        if (!active)
            stoppedWhileAlive = true;
    });

    // Keep the view past the window, to see what the teardown left in it.
    std::unique_ptr<QLabel> keptView(view);
    // Unparented so that deleting the window leaves the label alive; keptView now owns it and
    // deletes it at the end of the test.
    view->setParent(nullptr);
    window.reset();

    QVERIFY(camera.isNull());
    QVERIFY(stoppedWhileAlive);
    QCOMPARE(keptView->text(), QString("Camera stopped"));
    QVERIFY(keptView->pixmap().isNull());
}

// When the caps carry only ranges, no format is chosen or logged, yet the camera still starts once
// and shows frames.
void TestCameraStart::startWithoutFormats()
{
    LogCapture log;
    DialogWatcher dialogs;
    QuorvidClient window;

    QCOMPARE(dialogs.count(), 0);
    QCOMPARE(log.linesStartingWith("设置相机分辨率:"), QStringList());
    QCOMPARE(log.count("相机已启动"), 1);
    QVERIFY(ClientAccess::cameraActive(window));
    QVERIFY(ClientAccess::camera(window));
    QVERIFY(ClientAccess::camera(window)->cameraDevice().videoFormats().isEmpty());
    // The camera runs in a format it picked itself.
    QTRY_VERIFY_WITH_TIMEOUT(!ClientAccess::ui(window).cameraView->pixmap().isNull(), frameTimeout);
}

// The first fake device offers 800x600 and is red, and the second is blue, so both the logged
// format and the red centre show that device 0 was taken.
void TestCameraStart::firstDeviceIsUsed()
{
    LogCapture log;
    DialogWatcher dialogs;
    QuorvidClient window;

    QCOMPARE(log.linesStartingWith("设置相机分辨率:"),
             QStringList{"设置相机分辨率: QSize(800, 600) 最大帧率: 30"});
    QCamera *camera = ClientAccess::camera(window);
    QVERIFY(camera);
    QCOMPARE(camera->cameraDevice().description(), QString("Quorvid Fake Camera 0"));
    QTRY_VERIFY_WITH_TIMEOUT(!ClientAccess::ui(window).cameraView->pixmap().isNull(), frameTimeout);
    const QColor shown = centreColour(previewImage(window));
    QVERIFY2(near(shown, Qt::red), qPrintable(shown.name()));
}

// With no device the start is refused: a warning on the window, no camera, no start line, and the
// status text is left as it was.
void TestCameraStart::noDevice()
{
    LogCapture log;
    DialogWatcher dialogs;
    QuorvidClient window;

    QCOMPARE(dialogs.count(), 1);
    QCOMPARE(describe(dialogs.records().first()), QString("warning|Camera Error|没有找到可用的相机设备"));
    QCOMPARE(dialogs.records().first().parent.data(), &window);
    QCOMPARE(dialogs.records().first().buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(!ClientAccess::camera(window));
    QVERIFY(!ClientAccess::cameraActive(window));
    QVERIFY(!log.contains("相机已启动"));
    QCOMPARE(ClientAccess::ui(window).statusLabel->text(), QString("Ready to login"));

    // Frames change nothing while no camera was started.
    QMetaObject::invokeMethod(&window, "onFrameAvailable",
                              Q_ARG(QVideoFrame, solidFrame({640, 480}, Qt::green)));
    QVERIFY(ClientAccess::ui(window).cameraView->pixmap().isNull());
    QCOMPARE(ClientAccess::ui(window).cameraView->text(), QString("Camera view"));

    // Capture with no active camera gives its own warning, one that differs from the
    // no-current-image case, and stores no bytes.
    dialogs.clear();
    ClientAccess::ui(window).captureButton->click();
    QCOMPARE(dialogs.count(), 1);
    QCOMPARE(describe(dialogs.records().first()), QString("warning|错误|相机未激活"));
    QVERIFY(ClientAccess::faceImageData(window).isEmpty());
}

QTEST_MAIN(TestCameraStart)
#include "tst_camerastart.moc"
