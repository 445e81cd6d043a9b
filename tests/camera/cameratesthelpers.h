#ifndef CAMERATESTHELPERS_H
#define CAMERATESTHELPERS_H

// Small helpers shared by the camera tests: frames built from images, and
// colour checks that hold whatever format Qt hands back.

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QVideoFrame>
#include <QVideoFrameFormat>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cstring>
#include <vector>

namespace CameraTest {

// A CPU frame holding the image's pixels, as a camera would deliver it.
inline QVideoFrame frameFromImage(const QImage &image)
{
    const QImage source = image.convertToFormat(QImage::Format_RGBX8888);
    QVideoFrame frame(QVideoFrameFormat(source.size(), QVideoFrameFormat::Format_RGBX8888));
    if (!frame.map(QVideoFrame::WriteOnly))
        return QVideoFrame();
    const int rowBytes = source.width() * 4;
    for (int y = 0; y < source.height(); ++y)
        std::memcpy(frame.bits(0) + y * frame.bytesPerLine(0), source.constScanLine(y), rowBytes);
    frame.unmap();
    return frame;
}

inline QVideoFrame solidFrame(QSize size, const QColor &colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return frameFromImage(image);
}

// Close to the colour, allowing for YUV round trips and JPEG.
inline bool near(const QColor &actual, const QColor &expected, int tolerance = 40)
{
    return qAbs(actual.red() - expected.red()) <= tolerance
        && qAbs(actual.green() - expected.green()) <= tolerance
        && qAbs(actual.blue() - expected.blue()) <= tolerance;
}

// Decodes JPEG bytes with the image library itself, into RGB for comparing.
inline QImage decodeJpeg(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return QImage();
    const std::vector<uchar> buffer(bytes.cbegin(), bytes.cend());
    const cv::Mat bgr = cv::imdecode(buffer, cv::IMREAD_COLOR);
    if (bgr.empty())
        return QImage();
    // BGR888 keeps the decoder's byte order, so a swapped channel shows.
    return QImage(bgr.data, bgr.cols, bgr.rows, int(bgr.step), QImage::Format_BGR888).copy();
}

} // namespace CameraTest

#endif // CAMERATESTHELPERS_H
