/*
 * The client's main window, which joins a camera pipeline (capture session, video sink, image
 * capture) to one TCP socket and the form's buttons and menu actions. The constructor creates and
 * wires all of these. If initOpenCV fails, it returns before creating the socket or pipeline, so
 * those pointers stay null. After that, work arrives only through the slots: button clicks, socket
 * events and each new video frame.
 */
#ifndef QUORVIDCLIENT_H
#define QUORVIDCLIENT_H

#include "ui_quorvidclient.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QMainWindow>
#include <QString>

QT_BEGIN_NAMESPACE
class QCamera;
class QImageCapture;
class QMediaCaptureSession;
class QTcpSocket;
class QVideoFrame;
class QVideoSink;
QT_END_NAMESPACE

// The one window of the client: camera preview, face capture, credentials,
// and the single connection to the authentication server.
class QuorvidClient : public QMainWindow
{
    Q_OBJECT

public:
    explicit QuorvidClient(QWidget *parent = nullptr);
    ~QuorvidClient() override;

private slots:
    void onLoginButtonClicked();
    void onCaptureButtonClicked();
    void onRegisterButtonClicked();
    void onSocketConnected();
    void onSocketDisconnected();
    void onSocketError(QAbstractSocket::SocketError error);
    void onSocketReadyRead();
    void onServerSettingsTriggered();
    void onFrameAvailable(const QVideoFrame &frame);

private:
    bool initOpenCV();
    bool initCamera();
    void sendLoginRequest(const QString &username, const QString &password,
                          const QByteArray &faceData);
    void sendRegisterRequest(const QString &username, const QString &password,
                             const QByteArray &faceData);
    void processResponse(QByteArray &data);

    Ui::QuorvidClientClass ui;
    // Null when initOpenCV fails; otherwise a child of the window, which the destructor closes or
    // aborts.
    QTcpSocket *tcpSocket;
    // Null from construction onward; the destructor checks it before stopping the camera.
    QCamera *camera;
    QMediaCaptureSession *captureSession;
    QVideoSink *videoSink;
    QImageCapture *imageCapture;
    // Tells the destructor whether the pipeline must be stopped before the window is torn down.
    bool cameraActive;
    // Starts at the built-in defaults, not the stored settings; only an accepted settings dialog
    // replaces it.
    QString serverAddress;
    quint16 serverPort;
    QByteArray faceImageData;
    QByteArray receiveBuffer;
};

#endif // QUORVIDCLIENT_H
