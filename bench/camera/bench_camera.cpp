// Preview and capture timings of the real window fed by the fake camera.
// Prints: time from process start to the first frame shown; frames
// delivered by the sink vs frames shown over 10 s; GUI-thread time per
// frame in onFrameAvailable beside the bare conversion and scaling of the
// same frame (median, p95); capture click to faceImageData at 533x400.

#include "clientaccess.h"
#include "quorvidclient.h"

#include <QApplication>
#include <QCamera>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVideoFrame>
#include <QVideoSink>

#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <vector>

namespace {

// Milliseconds since this process was started, from /proc (10 ms steps).
double msSinceProcessStart()
{
    QFile stat("/proc/self/stat");
    QFile uptime("/proc/uptime");
    if (!stat.open(QIODevice::ReadOnly) || !uptime.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    const double startTicks = fields.value(19).toDouble(); // field 22 overall
    const double up = uptime.readAll().split(' ').value(0).toDouble();
    return (up - startTicks / double(sysconf(_SC_CLK_TCK))) * 1000.0;
}

struct Stats
{
    double median;
    double p95;
};

Stats stats(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values[std::min(values.size() - 1, values.size() * 95 / 100)]};
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QuorvidClient window;
    QLabel *view = ClientAccess::ui(window).cameraView;
    view->setFixedSize(800, 400);
    window.show();

    QVideoSink *sink = ClientAccess::videoSink(window);
    if (!ClientAccess::cameraActive(window)) {
        std::fprintf(stderr, "no camera: run with the fake camera environment\n");
        return 1;
    }

    // Connected after the window's own slot, so it sees each frame after it.
    int delivered = 0;
    int shown = 0;
    qint64 lastKey = 0;
    double firstFrameMs = -1;
    bool counting = false;
    QObject::connect(sink, &QVideoSink::videoFrameChanged, &app, [&](const QVideoFrame &) {
        const qint64 key = view->pixmap().cacheKey();
        if (firstFrameMs < 0 && !view->pixmap().isNull()) {
            firstFrameMs = msSinceProcessStart();
            counting = true;
            QTimer::singleShot(10000, &app, &QCoreApplication::quit);
        }
        if (counting) {
            ++delivered;
            if (key != lastKey)
                ++shown;
        }
        lastKey = key;
    });
    QTimer::singleShot(20000, &app, &QCoreApplication::quit);
    app.exec();

    const QVideoFrame frame = sink->videoFrame();
    ClientAccess::camera(window)->setActive(false);
    const QSize frameSize = frame.size();
    std::printf("frame %dx%d\n", frameSize.width(), frameSize.height());
    std::printf("first frame shown: %.0f ms after process start\n", firstFrameMs);
    std::printf("over 10 s at 30 fps: %d frames delivered, %d shown\n", delivered, shown);

    // Same frame through the slot and through the bare work it has to do.
    std::vector<double> slotUs;
    std::vector<double> floorUs;
    QElapsedTimer timer;
    for (int i = 0; i < 200; ++i) {
        timer.start();
        QMetaObject::invokeMethod(&window, "onFrameAvailable", Qt::DirectConnection,
                                  Q_ARG(QVideoFrame, frame));
        slotUs.push_back(timer.nsecsElapsed() / 1000.0);

        timer.start();
        const QPixmap scaled = QPixmap::fromImage(frame.toImage())
                .scaled(view->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
        floorUs.push_back(timer.nsecsElapsed() / 1000.0);
        Q_UNUSED(scaled);
    }
    const Stats slot = stats(slotUs);
    const Stats floor = stats(floorUs);
    std::printf("onFrameAvailable: median %.2f ms, p95 %.2f ms\n", slot.median / 1000, slot.p95 / 1000);
    std::printf("floor (toImage + fromImage + smooth scale): median %.2f ms, p95 %.2f ms\n",
                floor.median / 1000, floor.p95 / 1000);
    std::printf("ratio of medians: %.2f\n", slot.median / floor.median);

    const QSize pixmapSize = view->pixmap().size();
    std::vector<double> captureUs;
    for (int i = 0; i < 50; ++i) {
        ClientAccess::faceImageData(window).clear();
        timer.start();
        ClientAccess::ui(window).captureButton->click();
        captureUs.push_back(timer.nsecsElapsed() / 1000.0);
        if (ClientAccess::faceImageData(window).isEmpty())
            return 1;
    }
    const Stats capture = stats(captureUs);
    std::printf("capture click to faceImageData at %dx%d: median %.2f ms, p95 %.2f ms\n",
                pixmapSize.width(), pixmapSize.height(), capture.median / 1000, capture.p95 / 1000);
    return 0;
}
