#ifndef LOOPBACKPEER_H
#define LOOPBACKPEER_H

#include "frame.h"

#include <QByteArray>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <sys/socket.h>

// The server end of the client's connection, on loopback: accepts every
// connection, collects what each one sends, and answers with whatever
// bytes a test gives it.
class LoopbackPeer : public QObject
{
public:
    LoopbackPeer()
    {
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                const int index = int(connections.size());
                connections.append(socket);
                received.append(QByteArray());
                connect(socket, &QTcpSocket::readyRead, this, [this, socket, index] {
                    received[index].append(socket->readAll());
                });
            }
        });
    }

    bool listen() { return server.listen(QHostAddress::LocalHost); }

    // Accepted connections inherit the listening socket's receive buffer;
    // a fixed small one keeps the system from growing it.
    bool limitReceiveBuffer(int bytes)
    {
        return ::setsockopt(int(server.socketDescriptor()), SOL_SOCKET, SO_RCVBUF, &bytes,
                            sizeof bytes) == 0;
    }
    quint16 port() const { return server.serverPort(); }
    int connectionCount() const { return int(connections.size()); }
    QTcpSocket *connection(int index) const { return connections.at(index); }
    QTcpSocket *last() const { return connections.last(); }

    // Waits for a whole request frame on the latest connection and takes it
    // out of what that connection sent.
    bool takeRequest(QByteArray *frame, int timeout = 5000)
    {
        qint64 total = -1;
        const bool complete = QTest::qWaitFor([&] {
            if (connections.isEmpty())
                return false;
            const QByteArray &bytes = received.last();
            const Frame::Examination examination = Frame::examine(bytes, Frame::requestMagic);
            if (examination.status != Frame::Examination::Complete)
                return false;
            const QJsonObject json = QJsonDocument::fromJson(examination.json).object();
            total = examination.required + json.value("face_data_size").toInteger(-1);
            return bytes.size() >= total;
        }, timeout);
        if (!complete)
            return false;
        *frame = received.last().left(total);
        received.last().remove(0, total);
        return true;
    }

    void send(const QByteArray &bytes)
    {
        last()->write(bytes);
        last()->flush();
    }

private:
    QTcpServer server;
    QList<QTcpSocket *> connections;
    QList<QByteArray> received;
};

#endif // LOOPBACKPEER_H
