#ifndef CONNECTION_H
#define CONNECTION_H

#include "requestdecoder.h"
#include "serverconfig.h"

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QQueue>
#include <QTimer>

class QTcpSocket;

// One client connection: reads request frames, hands each complete request
// on, and writes the answers back in request order. Its buffer never holds
// more than the frame being read; the rest waits in the socket.
class Connection : public QObject
{
    Q_OBJECT

public:
    Connection(QTcpSocket *socket, const ServerConfig &config, QObject *parent = nullptr);

    QString peer() const { return peerText; }
    // Answers request number sequence; answers are written in sequence order.
    void deliver(quint64 sequence, const QByteArray &frame);

    static QByteArray responseFrame(const QString &type, bool success, const QString &message);

signals:
    void requestReceived(Connection *connection, quint64 sequence, const AuthRequest &request);
    // The same for requests answered here, without the request handler.
    void requestRejected(Connection *connection, const QString &type, const QString &message);
    void finished(Connection *connection);

private slots:
    void onSocketReadyRead();
    void onSocketDisconnected();
    void onTimerTimeout();

private:
    void processInput();
    void writeReadyAnswers();
    void updateTimer();
    void finish();
    void dispatchNext();
    quint64 inFlight() const { return nextSequence - nextToSend; }

    QTcpSocket *socket;
    const ServerConfig config;
    QString peerText;
    QByteArray buffer;
    qint64 needed = 8;
    quint64 nextSequence = 0;
    quint64 nextToSend = 0;
    QMap<quint64, QByteArray> readyAnswers;
    QQueue<QPair<quint64, AuthRequest>> waiting; // read, not yet handed on
    quint64 dispatched = 0;
    bool busy = false; // a request is with the handler
    QTimer timer;
    bool closing = false;    // no more reading; close once every answer is out
    bool processing = false;
    bool done = false;
    bool finishedSent = false;
};

#endif // CONNECTION_H
