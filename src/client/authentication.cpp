// Authentication protocol: sending requests, reading responses, connection
// events, and the Login and Register commands.

#include "quorvidclient.h"

#include "frame.h"
#include "response.h"

#include <QDebug>
#include <QMessageBox>
#include <QTcpSocket>

#include <functional>

namespace {

// What tells the login and the register exchange apart.
struct Twin
{
    // Goes into the request JSON as its type. processResponse matches replies against the same
    // literal words.
    const char *type;
    const char *requestLog;
    const char *connectingText;
    // Put before the socket's error text, both in the status line and in the error box.
    const char *connectFailurePrefix;
    const char *connectFailureTitle;
    // Must keep its %1, which is filled with the byte count write() returned.
    const char *sentText;
    const char *noFaceText;
    const char *sendingText;
};

// Both tables are read by the same code, so each field must keep the same meaning and placeholders
// in both.
const Twin loginTwin = {
    "login",
    "准备发送登录请求到",
    "连接到服务器...",
    "连接失败:",
    "连接错误",
    "Sent %1 bytes to server, awaiting response...",
    "请在登录前拍照",
    "发送登录请求...",
};

const Twin registerTwin = {
    "register",
    "准备发送注册请求到",
    "Connecting to server...",
    "Failed to connect to server: ",
    "Connection Error",
    "已发送 %1 字节到服务器，等待响应...",
    "请在注册前拍照",
    "发送注册请求...",
};

// The static QMessageBox functions render text that looks like markup as
// rich text. Whatever the server says must be shown as it came, so the
// outcome boxes are built the same way but with plain text.
void showPlainMessage(QWidget *parent, QMessageBox::Icon icon, const QString &title,
                      const QString &text)
{
    // exec shows the box modally and returns only after the user closes it, so the code after a
    // call runs after the dialog is gone.
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

// Server text goes into the status line as it came, never as markup.
void setPlainStatus(QLabel *label, const QString &text)
{
    // The format is set on every call because the same label also receives plain texts through
    // setText elsewhere.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
}

// Connects if needed, then builds the whole frame and writes it in one call. The button is
// disabled first and re-enabled here only when connecting or writing fails. On success it stays
// off until a reply, a disconnect or a socket error turns it back on.
void sendRequest(QWidget *window, Ui::QuorvidClientClass &ui, QTcpSocket *socket,
                 const QString &serverAddress, quint16 serverPort, QPushButton *button,
                 const Twin &twin, const QString &username, const QString &password,
                 const QByteArray &faceData)
{
    button->setEnabled(false);
    qDebug() << twin.requestLog << serverAddress << ":" << serverPort;

    // A socket that is already connected is reused, so requests can follow one another on one
    // connection.
    if (socket->state() != QAbstractSocket::ConnectedState) {
        ui.statusLabel->setText(twin.connectingText);
        qDebug() << "尝试连接到服务器...";
        socket->connectToHost(serverAddress, serverPort, QIODevice::ReadWrite,
                              QAbstractSocket::AnyIPProtocol);
        // waitForConnected blocks the GUI thread for up to 5000 ms.
        if (!socket->waitForConnected(5000)) {
            const QString failure = QString::fromUtf8(twin.connectFailurePrefix)
                                    + socket->errorString();
            ui.statusLabel->setText(failure);
            QMessageBox::critical(window, twin.connectFailureTitle, failure, QMessageBox::Ok);
            qDebug() << "连接失败:" << socket->errorString();
            button->setEnabled(true);
            return;
        }
        qDebug() << "已连接到服务器";
    }

    // The JSON carries faceData's size, and the peer uses that size to find where the frame ends,
    // so encode must get this same array.
    const QByteArray json = Frame::requestJson(QString::fromLatin1(twin.type), username,
                                               password, faceData.size());
    const QByteArray frame = Frame::encode(Frame::requestMagic, json, faceData);
    // The header is split off only for the log lines below.
    const QByteArray header = frame.left(Frame::headerSize);

    qDebug() << "头部内容:" << header.toHex();
    qDebug() << "头部十六进制:" << header.toHex();
    qDebug() << "头部大小:" << header.size() << "字节";
    qDebug() << "JSON大小:" << json.size() << "字节";
    qDebug() << "人脸数据大小:" << faceData.size() << "字节";
    qDebug() << "总数据包大小:" << frame.size() << "字节";

    // write() queues the frame in the socket's buffer, and -1 means it could not be queued at all.
    const qint64 written = socket->write(frame);
    if (written == -1) {
        ui.statusLabel->setText("Failed to send data: " + socket->errorString());
        qDebug() << "发送数据失败:" << socket->errorString();
        button->setEnabled(true);
        return;
    }

    ui.statusLabel->setText(QString::fromUtf8(twin.sentText).arg(written));
    qDebug() << "已发送" << written << "字节到服务器，等待响应...";

    socket->flush();
    // Once flush() has handed everything to the system, the wait has nothing
    // to wait for and returns false at once; only bytes still queued here
    // mean the send really did not finish.
    if (!socket->waitForBytesWritten(3000) && socket->bytesToWrite() > 0)
        qDebug() << "发送数据超时，服务器可能没有收到完整数据";
}

// Checks the inputs shared by both commands before anything is sent. The name is trimmed and the
// password is taken as typed, so " alice " is sent as "alice", while a password of spaces passes
// the empty check.
void runCommand(QWidget *window, Ui::QuorvidClientClass &ui, const QByteArray &faceImageData,
                QPushButton *button, const Twin &twin,
                const std::function<void(const QString &, const QString &)> &send)
{
    const QString username = ui.usernameEdit->text().trimmed();
    const QString password = ui.passwordEdit->text();

    if (username.isEmpty() || password.isEmpty()) {
        QMessageBox::warning(window, "输入错误", "用户名和密码不能为空", QMessageBox::Ok);
        return;
    }
    if (faceImageData.isEmpty()) {
        QMessageBox::warning(window, "需要人脸图像", twin.noFaceText, QMessageBox::Ok);
        return;
    }

    ui.statusLabel->setText(twin.sendingText);
    // sendRequest disables the button again, and re-enables it if connecting or writing fails.
    button->setEnabled(false);
    send(username, password);
}

} // namespace

// The lambda reads faceImageData when it runs, after runCommand has checked that it is not empty.
void QuorvidClient::onLoginButtonClicked()
{
    runCommand(this, ui, faceImageData, ui.loginButton, loginTwin,
               [this](const QString &username, const QString &password) {
                   sendLoginRequest(username, password, faceImageData);
               });
}

void QuorvidClient::onRegisterButtonClicked()
{
    runCommand(this, ui, faceImageData, ui.registerButton, registerTwin,
               [this](const QString &username, const QString &password) {
                   sendRegisterRequest(username, password, faceImageData);
               });
}

void QuorvidClient::sendLoginRequest(const QString &username, const QString &password,
                                     const QByteArray &faceData)
{
    sendRequest(this, ui, tcpSocket, serverAddress, serverPort, ui.loginButton, loginTwin,
                username, password, faceData);
}

void QuorvidClient::sendRegisterRequest(const QString &username, const QString &password,
                                        const QByteArray &faceData)
{
    sendRequest(this, ui, tcpSocket, serverAddress, serverPort, ui.registerButton,
                registerTwin, username, password, faceData);
}

// receiveBuffer keeps partial frames across calls until processResponse removes the complete ones.
void QuorvidClient::onSocketReadyRead()
{
    receiveBuffer.append(tcpSocket->readAll());
    processResponse(receiveBuffer);
}

void QuorvidClient::processResponse(QByteArray &data)
{
    // Frames are handled one after the other. Each leaves the buffer before
    // its dialog opens, and what arrived while the dialog was open is read
    // afterwards: the socket does not signal readyRead again while this
    // handler still runs, so waiting for it could lose an answer.
    bool first = true;
    // first forces one pass even on an empty buffer, so Response::next reports TooShort and the
    // loop returns. Later passes run only while bytes remain.
    while (first || !data.isEmpty()) {
        first = false;
        const Response::Step step = Response::next(data);
        const Frame::Examination &frame = step.frame;

        if (step.kind == Response::Step::TooShort) {
            qDebug() << "接收到的数据不完整，只有" << data.size() << "字节，至少需要8字节";
            return;
        }
        // With a wrong magic no frame boundary can be found, so all buffered bytes are dropped and
        // both buttons are re-enabled.
        if (step.kind == Response::Step::WrongMagic) {
            qDebug() << "无效的响应头部:" << frame.magic;
            data.clear();
            ui.loginButton->setEnabled(true);
            ui.registerButton->setEnabled(true);
            return;
        }

        qDebug() << "服务器响应: 头部=" << frame.magic << ", JSON长度=" << frame.length;
        // Incomplete leaves data as it is, and the next readyRead appends to it so the frame is
        // examined again from its start.
        if (step.kind == Response::Step::Incomplete) {
            qDebug() << "数据不完整: 接收了" << data.size() << "字节，需要" << frame.required
                     << "字节";
            return;
        }

        qDebug() << "原始JSON数据:" << QString::fromUtf8(frame.json);
        // step.rest is what follows this frame. Assigning it before the checks below means a frame
        // with invalid JSON is dropped as well.
        data = step.rest;

        if (step.kind == Response::Step::InvalidJson) {
            qDebug() << "无效的JSON数据";
            ui.loginButton->setEnabled(true);
            ui.registerButton->setEnabled(true);
            continue;
        }

        const Response::Reply &reply = step.reply;
        // corrected is only logged here. success already holds the value Response settled on.
        if (reply.corrected)
            qDebug() << "消息内容表明成功，但success标志为false，自动修正为true";
        qDebug() << "收到服务器响应: 类型=" << reply.type << ", 成功=" << reply.success
                 << ", 消息=" << reply.message;

        // Only the matching button is re-enabled, while a reply of unknown type re-enables both.
        if (reply.type == QLatin1String("login")) {
            ui.loginButton->setEnabled(true);
            if (reply.success) {
                setPlainStatus(ui.statusLabel, "登录成功: " + reply.message);
                showPlainMessage(this, QMessageBox::Information, "登录成功",
                                 "您已通过人脸认证登录成功啦.\n" + reply.message);
            } else {
                setPlainStatus(ui.statusLabel, "登录失败: " + reply.message);
                showPlainMessage(this, QMessageBox::Warning, "登录失败",
                                 "登录失败\n" + reply.message);
            }
        } else if (reply.type == QLatin1String("register")) {
            ui.registerButton->setEnabled(true);
            if (reply.success) {
                setPlainStatus(ui.statusLabel, "注册成功: " + reply.message);
                showPlainMessage(this, QMessageBox::Information, "注册成功",
                                 "您已成功注册\n" + reply.message);
            } else {
                setPlainStatus(ui.statusLabel, "注册失败: " + reply.message);
                showPlainMessage(this, QMessageBox::Warning, "注册失败啦",
                                 "注册失败啦\n" + reply.message);
            }
        } else {
            setPlainStatus(ui.statusLabel, "未知的响应类型: " + reply.type);
            qDebug() << "未知的响应类型:" << reply.type;
            ui.loginButton->setEnabled(true);
            ui.registerButton->setEnabled(true);
        }

        // Bytes that came while the dialog was open.
        if (tcpSocket && tcpSocket->bytesAvailable() > 0)
            data.append(tcpSocket->readAll());
    }
}

void QuorvidClient::onSocketConnected()
{
    ui.statusLabel->setText("已连接到服务器");
    // Whatever an earlier connection left half-received can never be
    // completed by this one.
    receiveBuffer.clear();
}

// A request still waiting for its reply on this connection can no longer be answered, so both
// buttons come back.
void QuorvidClient::onSocketDisconnected()
{
    ui.statusLabel->setText("与服务器连接断开");
    qDebug() << "与服务器连接断开";
    ui.loginButton->setEnabled(true);
    ui.registerButton->setEnabled(true);
}

// A remote close is only logged here, leaving the status line and the buttons to the disconnect
// handler.
void QuorvidClient::onSocketError(QAbstractSocket::SocketError error)
{
    if (error == QAbstractSocket::RemoteHostClosedError) {
        qDebug() << "远程主机关闭连接";
        return;
    }
    ui.statusLabel->setText("网络错误: " + tcpSocket->errorString());
    qDebug() << "网络错误:" << tcpSocket->errorString();
    ui.loginButton->setEnabled(true);
    ui.registerButton->setEnabled(true);
}
