// Preview and capture driven by frames and pixmaps of known content, in a
// process that has no camera at all: the tests switch cameraActive on
// themselves, so no live frame interferes.

#include "cameratesthelpers.h"
#include "clientaccess.h"
#include "dialogwatcher.h"
#include "isolatedsettings.h"
#include "quorvidclient.h"

#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QTest>

#include <memory>

using namespace CameraTest;

// Every test gets a new window, built in a process with no camera; init and cleanup control the
// cameraActive flag by hand.
class TestPreviewCapture : public QObject
{
    Q_OBJECT

private slots:
    // Building the window here raises exactly one no-camera warning, which is checked and cleared.
    // The active flag is then forced on so frames and captures are handled.
    void init();
    void cleanup();

    void previewScaling_data();
    void previewScaling();
    void nullFrameKeepsPicture();
    void inactiveCameraIgnoresFrames();

    void captureBeforeFirstFrame();
    void captureColours_data();
    void captureColours();
    void capturePaddedRowsWithoutShear();
    void secondCaptureReplacesFirst();

private:
    // Calls the window's frame handler by name. QVERIFY fails the test if no invokable with that
    // signature exists.
    void showFrame(const QVideoFrame &frame);
    void capture() { ClientAccess::ui(*window).captureButton->click(); }
    QLabel *view() { return ClientAccess::ui(*window).cameraView; }

    IsolatedSettings settings;
    std::unique_ptr<DialogWatcher> dialogs;
    // Held in a unique_ptr so cleanup can destroy the window before the dialog watcher that
    // records its dialogs.
    std::unique_ptr<QuorvidClient> window;
};

void TestPreviewCapture::init()
{
    dialogs = std::make_unique<DialogWatcher>();
    window = std::make_unique<QuorvidClient>();
    // No camera here: the start was refused with its warning.
    QCOMPARE(dialogs->count(), 1);
    dialogs->clear();
    ClientAccess::cameraActive(*window) = true;
}

void TestPreviewCapture::cleanup()
{
    // Nothing was started, so the teardown must not think otherwise.
    ClientAccess::cameraActive(*window) = false;
    window.reset();
    dialogs.reset();
}

void TestPreviewCapture::showFrame(const QVideoFrame &frame)
{
    QVERIFY(QMetaObject::invokeMethod(window.get(), "onFrameAvailable", Q_ARG(QVideoFrame, frame)));
}

// Each expected size is the frame scaled by min(label width / frame width, label height / frame
// height). For 1280x720 in 480x400 that is 0.375, giving 480x270. For 320x240 it is min(1.5,
// 1.667) = 1.5, giving 480x360, so small frames are enlarged too.
void TestPreviewCapture::previewScaling_data()
{
    QTest::addColumn<QSize>("frameSize");
    QTest::addColumn<QSize>("labelSize");
    QTest::addColumn<QSize>("expected");

    QTest::newRow("640x480 in 480x400") << QSize(640, 480) << QSize(480, 400) << QSize(480, 360);
    QTest::newRow("640x480 in 800x400") << QSize(640, 480) << QSize(800, 400) << QSize(533, 400);
    QTest::newRow("1280x720 in 480x400") << QSize(1280, 720) << QSize(480, 400) << QSize(480, 270);
    QTest::newRow("320x240 grows to 480x360") << QSize(320, 240) << QSize(480, 400) << QSize(480, 360);
}

void TestPreviewCapture::previewScaling()
{
    QFETCH(QSize, frameSize);
    QFETCH(QSize, labelSize);
    QFETCH(QSize, expected);

    view()->setFixedSize(labelSize);
    QCOMPARE(view()->size(), labelSize);
    showFrame(solidFrame(frameSize, Qt::red));

    QCOMPARE(view()->pixmap().size(), expected);
    QVERIFY(view()->text().isEmpty());
    const QImage shown = view()->pixmap().toImage();
    // Both corners are checked, with a tolerance of 8, so the whole scaled area is filled with the
    // frame's colour and no border is left.
    QVERIFY(near(shown.pixelColor(0, 0), Qt::red, 8));
    QVERIFY(near(shown.pixelColor(shown.width() - 1, shown.height() - 1), Qt::red, 8));
}

// A null frame must not clear or replace the picture; the unchanged cacheKey shows the same pixmap
// is still set.
void TestPreviewCapture::nullFrameKeepsPicture()
{
    showFrame(solidFrame({640, 480}, Qt::red));
    const qint64 shown = view()->pixmap().cacheKey();
    QVERIFY(!view()->pixmap().isNull());

    showFrame(QVideoFrame());

    QCOMPARE(view()->pixmap().cacheKey(), shown);
}

// Frames are dropped whenever the flag is off, both before any picture exists and after one was
// shown; a blue frame does not replace the red picture.
void TestPreviewCapture::inactiveCameraIgnoresFrames()
{
    ClientAccess::cameraActive(*window) = false;
    showFrame(solidFrame({640, 480}, Qt::red));
    QVERIFY(view()->pixmap().isNull());
    QCOMPARE(view()->text(), QString("Camera view"));

    ClientAccess::cameraActive(*window) = true;
    showFrame(solidFrame({640, 480}, Qt::red));
    const qint64 shown = view()->pixmap().cacheKey();
    ClientAccess::cameraActive(*window) = false;
    showFrame(solidFrame({640, 480}, Qt::blue));
    QCOMPARE(view()->pixmap().cacheKey(), shown);
}

// With the camera active but nothing shown yet, capture has no image to take. It warns on the
// window, stores nothing and leaves the status text unchanged.
void TestPreviewCapture::captureBeforeFirstFrame()
{
    capture();

    QCOMPARE(dialogs->count(), 1);
    QCOMPARE(describe(dialogs->records().first()), QString("warning|错误|无法获取当前图像"));
    QCOMPARE(dialogs->records().first().parent.data(), window.get());
    QVERIFY(ClientAccess::faceImageData(*window).isEmpty());
    QCOMPARE(ClientAccess::ui(*window).statusLabel->text(), QString("Ready to login"));
}

void TestPreviewCapture::captureColours_data()
{
    QTest::addColumn<QColor>("colour");
    QTest::newRow("red") << QColor(Qt::red);
    QTest::newRow("green") << QColor(Qt::green);
    QTest::newRow("blue") << QColor(Qt::blue);
    QTest::newRow("mixed") << QColor(0x20, 0x80, 0xd0);
}

// The pixmap is placed straight in the label, and capture encodes it as JPEG. A tolerance of 12
// allows for JPEG loss, but swapped red and blue channels would still fail the red and blue rows.
void TestPreviewCapture::captureColours()
{
    QFETCH(QColor, colour);
    QPixmap pixmap(320, 240);
    pixmap.fill(colour);
    view()->setPixmap(pixmap);

    capture();

    QCOMPARE(dialogs->count(), 0);
    QCOMPARE(ClientAccess::ui(*window).statusLabel->text(), QString("成功捕获人脸图像"));
    const QImage decoded = decodeJpeg(ClientAccess::faceImageData(*window));
    QCOMPARE(decoded.size(), QSize(320, 240));
    const QColor centre = decoded.pixelColor(160, 120);
    QVERIFY2(near(centre, colour, 12), qPrintable(centre.name()));
}

void TestPreviewCapture::capturePaddedRowsWithoutShear()
{
    // 533 RGB pixels take 1599 bytes, stored in 1600: a wrong row step
    // shifts every row a little more than the one above.
    QImage picture(533, 400, QImage::Format_RGB32);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    // Black stripes 20 px wide every 40 px, plus a red diagonal. Rows that drift sideways misalign
    // the stripes more and more further down, which raises the row difference.
    for (int x = 0; x < picture.width(); x += 40)
        painter.fillRect(x, 0, 20, picture.height(), Qt::black);
    painter.setPen(QPen(Qt::red, 6));
    painter.drawLine(0, 0, picture.width() - 1, picture.height() - 1);
    painter.end();
    view()->setPixmap(QPixmap::fromImage(picture));

    capture();

    const QImage decoded = decodeJpeg(ClientAccess::faceImageData(*window));
    QCOMPARE(decoded.size(), QSize(533, 400));
    // Rows spread over the whole height, including the last row (399), where a wrong row step
    // would have drifted furthest.
    for (int y : {0, 100, 200, 300, 399}) {
        long difference = 0;
        for (int x = 0; x < picture.width(); ++x) {
            const QColor a = picture.pixelColor(x, y);
            const QColor b = decoded.pixelColor(x, y);
            difference += qAbs(a.red() - b.red()) + qAbs(a.green() - b.green())
                    + qAbs(a.blue() - b.blue());
        }
        // Averaged over three channels times 533 pixels. A threshold of 20 allows for JPEG loss
        // but not for stripes shifted across each other.
        const double meanDifference = double(difference) / (3.0 * picture.width());
        QVERIFY2(meanDifference < 20, qPrintable(QString("row %1 differs by %2 on average")
                                                     .arg(y).arg(meanDifference)));
    }
}

// A second capture must replace the stored bytes, not append to them. A single start-of-image
// marker and the 120x90 blue decode show that only the second JPEG remains.
void TestPreviewCapture::secondCaptureReplacesFirst()
{
    QPixmap red(200, 100);
    red.fill(Qt::red);
    view()->setPixmap(red);
    capture();
    const QByteArray first = ClientAccess::faceImageData(*window);
    QVERIFY(first.startsWith("\xff\xd8"));

    QPixmap blue(120, 90);
    blue.fill(Qt::blue);
    view()->setPixmap(blue);
    capture();
    const QByteArray second = ClientAccess::faceImageData(*window);

    QVERIFY(second.startsWith("\xff\xd8"));
    QVERIFY(second.endsWith("\xff\xd9"));
    QCOMPARE(second.indexOf("\xff\xd8", 2), -1);
    const QImage decoded = decodeJpeg(second);
    QCOMPARE(decoded.size(), QSize(120, 90));
    QVERIFY(near(decoded.pixelColor(60, 45), Qt::blue, 12));
    QCOMPARE(dialogs->count(), 0);
}

QTEST_MAIN(TestPreviewCapture)
#include "tst_previewcapture.moc"
