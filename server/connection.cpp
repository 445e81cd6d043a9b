/*
 * Drives one client socket through read, decode, dispatch and answer. processInput pulls into
 * buffer only the bytes the decoder asked for, and turns each complete frame into a queued
 * request, a refusal answer or a close. dispatchNext hands queued requests on one at a time
 * through requestReceived. deliver stores each answer under its sequence number, and
 * writeReadyAnswers writes answers strictly in sequence order. The flags processing, closing and
 * done guard against re-entry and govern shutdown, and updateTimer keeps an idle or frame timeout
 * running only while no answer is owed.
 */
#include "connection.h"

#include "frame.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>

namespace {
// Upper bound both on one socket read and on the socket's own read buffer.
constexpr qint64 readChunk = 64 * 1024;
}

Connection::Connection(QTcpSocket *socket, const ServerConfig &config, QObject *parent)
    : QObject(parent)
    , socket(socket)
    , config(config)
{
    // The socket becomes a child, so it is destroyed together with this connection.
    socket->setParent(this);
    // Bounded socket buffering: a client that sends faster than it is served
    // is held back by TCP rather than by our memory.
    socket->setReadBufferSize(readChunk);
    const QHostAddress address = socket->peerAddress();
    peerText = address.protocol() == QAbstractSocket::IPv6Protocol
            ? QStringLiteral("[%1]:%2").arg(address.toString()).arg(socket->peerPort())
            : QStringLiteral("%1:%2").arg(address.toString()).arg(socket->peerPort());

    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, this, &Connection::onTimerTimeout);
    connect(socket, &QTcpSocket::readyRead, this, &Connection::onSocketReadyRead);
    connect(socket, &QTcpSocket::disconnected, this, &Connection::onSocketDisconnected);
    // Nothing is in flight and the buffer is empty here, so this starts the idle timeout.
    updateTimer();
    // Bytes may have arrived before the connections above were made.
    QMetaObject::invokeMethod(this, &Connection::processInput, Qt::QueuedConnection);
}

// Used for answers produced here without the handler: refusals and fatal-frame messages.
QByteArray Connection::responseFrame(const QString &type, bool success, const QString &message)
{
    QJsonObject object;
    object[QLatin1String("type")] = type;
    object[QLatin1String("success")] = success;
    object[QLatin1String("message")] = message;
    return Frame::encode(Frame::responseMagic, QJsonDocument(object).toJson(QJsonDocument::Compact));
}

void Connection::onSocketReadyRead()
{
    processInput();
}

void Connection::processInput()
{
    // processing keeps deliver() from re-entering this loop while it runs; after closing or done
    // nothing more is read.
    if (processing || closing || done)
        return;
    processing = true;
    // inFlight counts sequence numbers handed out but not yet written, so once
    // maxPendingPerConnection answers are owed the rest stays in the socket until deliver frees a
    // place.
    while (!closing && inFlight() < quint64(config.maxPendingPerConnection)) {
        if (buffer.size() < needed) {
            // Reads at most the shortfall to needed, so buffer never grows past the frame in
            // progress; needed starts at 8 and returns to Frame::headerSize after each frame.
            const QByteArray chunk = socket->read(qMin<qint64>(needed - buffer.size(), readChunk));
            // An empty read means the socket holds nothing more for now; the loop resumes on the
            // next readyRead.
            if (chunk.isEmpty())
                break;
            buffer.append(chunk);
            if (buffer.size() < needed)
                continue;
        }

        const RequestDecoder::Result result = RequestDecoder::decode(buffer);
        switch (result.status) {
        case RequestDecoder::Result::NeedMore:
            Q_ASSERT(result.needed > buffer.size());
            // The decoder reports the total byte count it wants; the next pass reads exactly the
            // missing part.
            needed = result.needed;
            break;
        case RequestDecoder::Result::Request: {
            buffer.remove(0, result.consumed);
            needed = Frame::headerSize;
            waiting.enqueue({nextSequence++, result.request});
            dispatchNext();
            break;
        }
        case RequestDecoder::Result::Refused:
            buffer.remove(0, result.consumed);
            needed = Frame::headerSize;
            // A refused frame never reaches the handler but still takes a sequence number, so its
            // answer waits behind earlier ones.
            emit requestRejected(this, result.request.type, result.message);
            deliver(nextSequence++, responseFrame(result.request.type, false, result.message));
            break;
        case RequestDecoder::Result::Fatal:
            // Reading stops and the buffer is dropped; the socket closes once every answer already
            // owed is written.
            closing = true;
            buffer.clear();
            emit requestRejected(this, result.request.type,
                                 result.message.isEmpty() ? QStringLiteral("not a request frame")
                                                          : result.message);
            if (!result.message.isEmpty())
                deliver(nextSequence++, responseFrame(result.request.type, false, result.message));
            break;
        }
    }
    processing = false;
    writeReadyAnswers();
    updateTimer();
}

void Connection::dispatchNext()
{
    // One request at a time reaches the handler, so each sees the effects of
    // the ones before it (a login right behind its registration).
    if (busy || waiting.isEmpty() || done)
        return;
    busy = true;
    const auto [sequence, request] = waiting.dequeue();
    // Remembers which sequence is with the handler, so deliver can tell its answer apart from
    // refusals.
    dispatched = sequence;
    emit requestReceived(this, sequence, request);
}

void Connection::deliver(quint64 sequence, const QByteArray &frame)
{
    if (done)
        return;
    // Answers can arrive out of order, such as a refusal ahead of a handler answer; the map keeps
    // them sorted until their turn.
    readyAnswers.insert(sequence, frame);
    // Only the answer to the dispatched request frees the handler; refusal answers delivered
    // meanwhile leave busy set.
    if (busy && sequence == dispatched) {
        busy = false;
        dispatchNext();
    }
    writeReadyAnswers();
    // An answer frees a place for the next request held back in the socket.
    if (!processing && !closing)
        processInput();
}

void Connection::writeReadyAnswers()
{
    // Writes the run of consecutive answers starting at nextToSend and stops at the first gap:
    // with answers 3 and 5 waiting and nextToSend 3, only 3 goes out.
    while (!readyAnswers.isEmpty() && readyAnswers.firstKey() == nextToSend) {
        socket->write(readyAnswers.take(nextToSend));
        ++nextToSend;
    }
    // Once closing with nothing owed, the socket is closed after its pending writes; done then
    // makes deliver drop anything late.
    if (closing && inFlight() == 0 && !done) {
        done = true;
        timer.stop();
        socket->disconnectFromHost();
    }
}

void Connection::updateTimer()
{
    if (done)
        return;
    if (inFlight() > 0) {
        timer.stop(); // the wait is ours, not the client's
        return;
    }
    // With nothing owed, a partly read frame gets frameTimeoutMs and an empty buffer gets
    // idleTimeoutMs.
    timer.start(buffer.isEmpty() ? config.idleTimeoutMs : config.frameTimeoutMs);
}

void Connection::onTimerTimeout()
{
    // A timeout that fires after a request was read, while its answer is still owed, is ignored.
    if (inFlight() > 0)
        return;
    closing = true;
    done = true;
    // abort drops any unsent data at once, unlike the graceful close in writeReadyAnswers.
    socket->abort();
    finish();
}

void Connection::finish()
{
    // Both the timeout and the disconnect path call this; finished is emitted only once.
    if (finishedSent)
        return;
    finishedSent = true;
    emit finished(this);
}

void Connection::onSocketDisconnected()
{
    // Answers the handler delivers after this are discarded by deliver's done check.
    done = true;
    closing = true;
    timer.stop();
    finish();
}
