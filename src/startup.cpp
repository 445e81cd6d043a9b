#include "startup.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QNetworkProxyFactory>

namespace Startup {

void disableSystemProxy()
{
    // Every connection goes straight to the server, whatever proxy the
    // system is configured with.
    QNetworkProxyFactory::setUseSystemConfiguration(false);
}

void setApplicationIdentity()
{
    QCoreApplication::setApplicationName("QuorvidAccess 人脸识别系统");
    QCoreApplication::setOrganizationName("QuorvidTeam");
    QCoreApplication::setApplicationVersion("1.0.0");
}

void addOpenCvSearchPath()
{
    const QString directory = "E:/qt_project/opencv/build/x64/vc16/bin";
    QDir::addSearchPath("opencv_dll", directory);
    qDebug("OpenCV DLL search path added: %s", directory.toLocal8Bit().constData());
}

} // namespace Startup
