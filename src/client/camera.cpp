// Camera and face capture: the image-library self-test, the camera start,
// the live preview and the capture of the previewed picture as JPEG.

#include "quorvidclient.h"

#include <QDebug>
#include <QVideoFrame>

#include <opencv2/core.hpp>

#include <exception>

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
    // Not built yet: no camera is started.
    return false;
}

void QuorvidClient::onFrameAvailable(const QVideoFrame &frame)
{
    Q_UNUSED(frame);
}

void QuorvidClient::onCaptureButtonClicked()
{
}
