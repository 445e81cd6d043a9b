#include "quorvidclient.h"

#include "serversettings.h"

#include <QCamera>
#include <QImageCapture>
#include <QMediaCaptureSession>
#include <QMessageBox>
#include <QTcpSocket>
#include <QVideoSink>

QuorvidClient::QuorvidClient(QWidget *parent)
    : QMainWindow(parent)
    , tcpSocket(nullptr)
    , camera(nullptr)
    , captureSession(nullptr)
    , videoSink(nullptr)
    , imageCapture(nullptr)
    , cameraActive(false)
    , serverAddress(QString::fromLatin1(ServerSettings::defaultAddress))
    , serverPort(ServerSettings::defaultPort)
{
    ui.setupUi(this);

    if (!initOpenCV()) {
        // Without a working image library nothing below can be trusted:
        // the window stays inert, with its form only.
        QMessageBox::critical(this, "Error", "Failed to initialize OpenCV!",
                              QMessageBox::Ok, QMessageBox::NoButton);
        return;
    }

    tcpSocket = new QTcpSocket(this);
    connect(tcpSocket, &QTcpSocket::connected, this, &QuorvidClient::onSocketConnected);
    connect(tcpSocket, &QTcpSocket::disconnected, this, &QuorvidClient::onSocketDisconnected);
    connect(tcpSocket, &QTcpSocket::readyRead, this, &QuorvidClient::onSocketReadyRead);
    connect(tcpSocket, &QTcpSocket::errorOccurred, this, &QuorvidClient::onSocketError);

    captureSession = new QMediaCaptureSession(this);
    videoSink = new QVideoSink(this);
    imageCapture = new QImageCapture(this);
    captureSession->setVideoSink(videoSink);
    captureSession->setImageCapture(imageCapture);
    connect(videoSink, &QVideoSink::videoFrameChanged, this, &QuorvidClient::onFrameAvailable);

    connect(ui.loginButton, &QPushButton::clicked, this, &QuorvidClient::onLoginButtonClicked);
    connect(ui.captureButton, &QPushButton::clicked, this, &QuorvidClient::onCaptureButtonClicked);
    connect(ui.registerButton, &QPushButton::clicked, this, &QuorvidClient::onRegisterButtonClicked);
    connect(ui.actionServer_Settings, &QAction::triggered, this, &QuorvidClient::onServerSettingsTriggered);
    connect(ui.actionExit, &QAction::triggered, this, &QWidget::close);

    // The window works without a camera; initCamera reports its own failures.
    initCamera();

    ui.statusLabel->setText("Ready to login");
}

QuorvidClient::~QuorvidClient()
{
    if (cameraActive) {
        if (camera) {
            camera->setActive(false);
            // Stop the pipeline now, while the window is whole: stopping it
            // makes the sink emit one last (empty) frame, which must not
            // reach a window that is half destroyed.
            captureSession->setCamera(nullptr);
        }
        cameraActive = false;
        ui.cameraView->setText("Camera stopped");
    }

    // Closing a connected socket emits disconnected() right here, while the
    // window is still whole, so the disconnect handler runs once.
    if (tcpSocket && tcpSocket->isOpen()) {
        tcpSocket->close();
        // With bytes still queued, close() only begins closing, and the
        // socket's own destructor would report the disconnection to a window
        // that is half gone. End the connection while the window is whole.
        if (tcpSocket->state() != QAbstractSocket::UnconnectedState)
            tcpSocket->abort();
    }
}
