// Camera and face capture: the image-library self-test, the camera start,
// the live preview and the capture of the previewed picture as JPEG.

#include "quorvidclient.h"

#include "cameraformat.h"

#include <QCamera>
#include <QCameraDevice>
#include <QCameraFormat>
#include <QDebug>
#include <QImage>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QMessageBox>
#include <QPixmap>
#include <QVideoFrame>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <exception>
#include <vector>

// Builds and clones a 10 by 10 single-channel zero matrix to test the OpenCV runtime. An empty
// result or any exception gives false, and nothing is kept.
bool QuorvidClient::initOpenCV()
{
    try {
        qDebug() << "OpenCV版本:" << CV_VERSION;

        cv::Mat testMatrix(10, 10, CV_8UC1, cv::Scalar(0));
        if (testMatrix.empty()) {
            qDebug() << "OpenCV测试矩阵创建失败";
            return false;
        }

        cv::Mat copy = testMatrix.clone();
        if (copy.empty()) {
            qDebug() << "OpenCV克隆操作失败";
            return false;
        }

        qDebug() << "OpenCV初始化成功";
        return true;
    } catch (const cv::Exception &e) {
        qDebug() << "OpenCV异常:" << e.what();
    } catch (const std::exception &e) {
        qDebug() << "标准异常:" << e.what();
    } catch (...) {
        qDebug() << "OpenCV初始化过程中发生未知异常";
    }
    return false;
}

bool QuorvidClient::initCamera()
{
    // A second call while the camera runs does nothing and returns true.
    if (cameraActive)
        return true;

    try {
        const QList<QCameraDevice> devices = QMediaDevices::videoInputs();
        if (devices.isEmpty()) {
            QMessageBox::warning(this, "Camera Error", "没有找到可用的相机设备");
            return false;
        }

        // A camera left by an earlier call is deleted before a new one is made, so repeated
        // attempts do not leave cameras behind as children of this widget.
        if (camera) {
            delete camera;
            camera = nullptr;
        }
        // The first device listed is always the one used.
        const QCameraDevice &device = devices.first();
        camera = new QCamera(device, this);

        const QList<QCameraFormat> formats = device.videoFormats();
        QList<QSize> resolutions;
        resolutions.reserve(formats.size());
        for (const QCameraFormat &format : formats)
            resolutions.append(format.resolution());
        // resolutions lines up one to one with formats, so the index chosen applies to formats. A
        // negative index leaves the device's default format.
        const int chosen = chooseCameraFormat(resolutions);
        if (chosen >= 0) {
            // Set before the camera joins the session: changing the format of
            // a bound camera can stall its stream.
            const QCameraFormat &format = formats.at(chosen);
            camera->setCameraFormat(format);
            qDebug() << "设置相机分辨率:" << format.resolution()
                     << "最大帧率:" << format.maxFrameRate();
        }

        captureSession->setCamera(camera);
        camera->setActive(true);
        // cameraActive is set only after the session has the camera, and onFrameAvailable and
        // onCaptureButtonClicked both check it.
        cameraActive = true;
        qDebug() << "相机已启动";
        return true;
    } catch (const std::exception &e) {
        QMessageBox::critical(this, "Camera Error",
                              QString("Exception: %1").arg(QString::fromUtf8(e.what())));
    } catch (...) {
        QMessageBox::critical(this, "Camera Error", "初始化摄像头失败");
    }
    return false;
}

// Each frame replaces the preview, scaled to the label's current size with its aspect ratio kept.
void QuorvidClient::onFrameAvailable(const QVideoFrame &frame)
{
    if (!cameraActive)
        return;

    try {
        const QImage image = frame.toImage();
        if (image.isNull())
            return;
        // The label's pixmap is the only copy of the frame kept: it is what
        // a capture encodes.
        const QPixmap pixmap = QPixmap::fromImage(image);
        ui.cameraView->setPixmap(pixmap.scaled(ui.cameraView->size(), Qt::KeepAspectRatio,
                                               Qt::SmoothTransformation));
    } catch (const std::exception &e) {
        qDebug() << "处理帧时发生异常:" << e.what();
    } catch (...) {
        qDebug() << "处理帧时发生未知异常";
    }
}

void QuorvidClient::onCaptureButtonClicked()
{
    if (!cameraActive) {
        QMessageBox::warning(this, "错误", "相机未激活");
        return;
    }

    try {
        // The capture is the scaled preview pixmap, so its resolution is the label's size, not the
        // camera's.
        const QPixmap pixmap = ui.cameraView->pixmap();
        if (pixmap.isNull()) {
            QMessageBox::warning(this, "错误", "无法获取当前图像");
            return;
        }

        // RGB888 gives three bytes per pixel in R, G, B order, which matches CV_8UC3 below.
        const QImage image = pixmap.toImage().convertToFormat(QImage::Format_RGB888);
        // Laid over the image's own pixels; the explicit step skips the
        // padding at the end of each row.
        const cv::Mat rgb(image.height(), image.width(), CV_8UC3,
                          const_cast<uchar *>(image.constBits()),
                          static_cast<size_t>(image.bytesPerLine()));
        // cvtColor writes into its own matrix, so the QImage pixels, which rgb only wraps through
        // the const_cast, are never written.
        cv::Mat bgr;
        cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);

        std::vector<uchar> encoded;
        const std::vector<int> parameters;
        // The extension selects JPEG, and the empty parameter list keeps OpenCV's default quality.
        // The empty check below is what reports a failed encoding.
        cv::imencode(".jpg", bgr, encoded, parameters);

        // faceImageData is replaced on every capture. If encoding yields nothing it becomes empty,
        // so Login or Register then asks for a new picture instead of sending an old one.
        faceImageData = QByteArray(reinterpret_cast<const char *>(encoded.data()),
                                   static_cast<qsizetype>(encoded.size()));
        if (faceImageData.isEmpty())
            QMessageBox::warning(this, "错误", "图像编码失败");
        else
            ui.statusLabel->setText("成功捕获人脸图像");
    } catch (const cv::Exception &e) {
        QMessageBox::critical(this, "错误", QString("OpenCV异常: %1").arg(QString::fromUtf8(e.what())));
    } catch (const std::exception &e) {
        QMessageBox::critical(this, "错误", QString("标准异常: %1").arg(QString::fromUtf8(e.what())));
    } catch (...) {
        QMessageBox::critical(this, "错误", "捕获过程中发生未知错误");
    }
}
