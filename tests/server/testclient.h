/*
 * Helpers for server tests that read test pictures from the QUORVID_TEST_DATA directory, build
 * request frames and talk to a server over TCP on 127.0.0.1. Every wait goes through
 * QTest::qWaitFor, which keeps processing events until its condition holds or the timeout passes.
 * Incoming bytes pile up in buffer; take cuts one complete response frame off its front per call,
 * and waitForClose and hasUnreadAnswer drain the socket into that same buffer.
 */
#ifndef TESTCLIENT_H
#define TESTCLIENT_H

#include "frame.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTest>

// A loopback client that waits for answers with the event loop running, so
// that a server in the same thread keeps serving meanwhile.
struct Response
{
    QString type;
    bool success = false;
    QString message;
};

inline QByteArray testPicture(const QString &name)
{
    QFile file(QStringLiteral(QUORVID_TEST_DATA "/") + name);
    // A picture that cannot be opened stops the whole run with qFatal rather than failing a single
    // test.
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing test picture %s", qPrintable(name));
    return file.readAll();
}

inline QByteArray requestFrame(const QString &type, const QString &user, const QString &password,
                               const QByteArray &face)
{
    // face_data_size is set from the face bytes actually sent, which follow the JSON in the frame.
    return Frame::encode(Frame::requestMagic, Frame::requestJson(type, user, password, face.size()), face);
}

class TestClient
{
public:
    bool connectTo(quint16 port)
    {
        socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        return QTest::qWaitFor([this] { return socket.state() == QAbstractSocket::ConnectedState; }, 5000);
    }

    void send(const QByteArray &bytes)
    {
        socket.write(bytes);
        socket.flush();
    }

    // The next response frame, or false when none came in time.
    bool receive(Response *response, int timeoutMs = 10000)
    {
        return QTest::qWaitFor([this, response] { return take(response); }, timeoutMs);
    }

    Response exchange(const QString &type, const QString &user, const QString &password,
                      const QByteArray &face)
    {
        send(requestFrame(type, user, password, face));
        Response response;
        // On timeout the message marks the missing answer, while success stays false and type
        // stays empty.
        if (!receive(&response))
            response.message = QStringLiteral("<no answer>");
        return response;
    }

    bool waitForClose(int timeoutMs = 5000)
    {
        return QTest::qWaitFor([this] {
            buffer += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        }, timeoutMs);
    }

    bool hasUnreadAnswer()
    {
        buffer += socket.readAll();
        return !buffer.isEmpty();
    }

    QTcpSocket socket;
    QByteArray buffer;

private:
    bool take(Response *response)
    {
        buffer += socket.readAll();
        const Frame::Examination frame = Frame::examine(buffer, Frame::responseMagic);
        if (frame.status != Frame::Examination::Complete)
            return false;
        const QJsonObject object = QJsonDocument::fromJson(frame.json).object();
        response->type = object.value(QLatin1String("type")).toString();
        response->success = object.value(QLatin1String("success")).toBool();
        response->message = object.value(QLatin1String("message")).toString();
        // Drops the header and the JSON, for example 8 + 7 = 15 bytes for a length of 7, so a
        // following frame starts the buffer; any other status has already returned and left the
        // buffer as it was for the next poll.
        buffer.remove(0, Frame::headerSize + frame.length);
        return true;
    }
};

#endif // TESTCLIENT_H
