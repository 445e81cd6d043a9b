/*
 * Builds request frames and inspects the header of incoming ones. encode writes the four magic
 * bytes, a big-endian qint32 JSON length and the JSON, then the payload. examine reads that header
 * back from the front of a buffer and decides, from the size, the magic and the length, whether a
 * whole JSON text is present.
 */
#include "frame.h"

#include <QDataStream>
#include <QIODevice>
#include <QJsonDocument>
#include <QJsonObject>

namespace Frame {

QByteArray requestJson(const QString &type, const QString &username,
                       const QString &password, qint64 faceDataSize)
{
    QJsonObject request;
    request["type"] = type;
    request["username"] = username;
    request["password"] = password;
    request["face_data_size"] = faceDataSize;
    return QJsonDocument(request).toJson(QJsonDocument::Indented);
}

QByteArray encode(const char *magic, const QByteArray &json, const QByteArray &payload)
{
    QByteArray length;
    QDataStream stream(&length, QIODevice::WriteOnly);
    stream.setByteOrder(QDataStream::BigEndian);
    // The length counts only the JSON bytes; the payload's size travels inside the JSON as
    // face_data_size.
    stream << qint32(json.size());

    QByteArray frame;
    frame.reserve(headerSize + json.size() + payload.size());
    // Exactly four bytes are written, so the terminating NUL of the magic constants never enters
    // the frame.
    frame.append(magic, 4);
    frame.append(length);
    frame.append(json);
    frame.append(payload);
    return frame;
}

qint32 readLength(const QByteArray &buffer)
{
    QByteArray field = buffer.mid(4, 4);
    QDataStream stream(field);
    stream.setByteOrder(QDataStream::BigEndian);
    qint32 length = 0;
    stream >> length;
    return length;
}

Examination examine(const QByteArray &buffer, const char *magic)
{
    Examination result;
    if (buffer.size() < headerSize)
        return result;

    result.magic = buffer.left(4);
    if (result.magic != QByteArray(magic, 4)) {
        result.status = Examination::WrongMagic;
        return result;
    }

    result.length = readLength(buffer);
    // Example: length 2147483647 gives required 2147483655, which fits in qint64; length -5 gives
    // required 3, below any buffer that reached this point, so a negative length always ends up
    // Complete.
    result.required = qint64(headerSize) + result.length;
    if (qint64(buffer.size()) < result.required) {
        result.status = Examination::Incomplete;
        return result;
    }

    result.status = Examination::Complete;
    result.json = result.length < 0 ? buffer.mid(headerSize)
                                    : buffer.mid(headerSize, result.length);
    return result;
}

} // namespace Frame
