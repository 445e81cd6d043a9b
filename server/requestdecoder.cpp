/*
 * Turns the bytes at the front of a receive buffer into one decoded request, or a verdict on the
 * stream. decode lets Frame::examine judge the header and JSON length, parses the JSON, reads
 * face_data_size to find where the frame ends, and only then checks type, username and password.
 * Errors that leave the frame's end unknown are Fatal. A bad field in a frame that has fully
 * arrived is Refused, with consumed set to the frame size, so the caller can drop exactly that
 * frame. No state is kept between calls: the caller holds the buffer and calls again with more
 * bytes.
 */
#include "requestdecoder.h"

#include "frame.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>

#include <cmath>

namespace RequestDecoder {

namespace {

Result fatal(const QString &message, const QString &type = QString())
{
    Result result;
    result.status = Result::Fatal;
    result.message = message;
    result.request.type = type;
    return result;
}

Result refused(qint64 consumed, const QString &type, const QString &message)
{
    Result result;
    result.status = Result::Refused;
    result.consumed = consumed;
    result.request.type = type;
    result.message = message;
    return result;
}

Result needMore(qint64 needed)
{
    Result result;
    result.needed = needed;
    return result;
}

} // namespace

Result decode(const QByteArray &buffer)
{
    const Frame::Examination frame = Frame::examine(buffer, Frame::requestMagic);
    switch (frame.status) {
    case Frame::Examination::TooShort:
        // Until a whole header is buffered only its size is asked for, since the JSON length is
        // not yet known.
        return needMore(Frame::headerSize);
    case Frame::Examination::WrongMagic:
        return fatal(QString());
    case Frame::Examination::Incomplete:
    case Frame::Examination::Complete:
        break;
    }

    // The length is judged before waiting for the bytes it announces.
    if (frame.length <= 0 || frame.length > maxJsonSize)
        return fatal(QStringLiteral("request JSON length out of range (1 to 65536 bytes)"));
    // frame.required is the offset where the face bytes begin, which is also the size of the
    // header plus the JSON body.
    if (frame.status == Frame::Examination::Incomplete)
        return needMore(frame.required);

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(frame.json, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return fatal(QStringLiteral("request is not a valid JSON object"));
    const QJsonObject object = document.object();

    // Without a usable image size the next frame cannot be found: close.
    const QString echoedType = object.value(QLatin1String("type")).toString();
    const QJsonValue sizeValue = object.value(QLatin1String("face_data_size"));
    if (sizeValue.isUndefined())
        return fatal(QStringLiteral("face_data_size is missing"), echoedType);
    // The isDouble check rejects strings and other non-numbers, and the floor test rejects
    // fractions such as 1024.5.
    const double size = sizeValue.toDouble(-1.0);
    if (!sizeValue.isDouble() || !std::isfinite(size) || size != std::floor(size))
        return fatal(QStringLiteral("face_data_size is not an integer"), echoedType);
    if (size <= 0 || size > double(maxFaceDataSize))
        return fatal(QStringLiteral("face_data_size out of range (1 to 8388608 bytes)"), echoedType);

    const qint64 faceSize = qint64(size);
    // Example: if frame.required is 108 and face_data_size is 5000, total is 5108, and with 4000
    // bytes buffered needMore(5108) is returned.
    const qint64 total = frame.required + faceSize;
    if (qint64(buffer.size()) < total)
        return needMore(total);

    const QJsonValue type = object.value(QLatin1String("type"));
    const QJsonValue username = object.value(QLatin1String("username"));
    const QJsonValue password = object.value(QLatin1String("password"));
    // From here the whole frame is buffered, so bad fields are Refused with total as consumed
    // instead of closing the stream.
    if (!type.isString())
        return refused(total, QString(), QStringLiteral("request type is missing or not a string"));
    if (type.toString() != QLatin1String("login") && type.toString() != QLatin1String("register"))
        return refused(total, type.toString(), QStringLiteral("unknown request type"));
    if (!username.isString())
        return refused(total, type.toString(), QStringLiteral("user name is missing or not a string"));
    if (!password.isString())
        return refused(total, type.toString(), QStringLiteral("password is missing or not a string"));

    Result result;
    result.status = Result::Request;
    result.consumed = total;
    result.needed = total;
    result.request.type = type.toString();
    result.request.username = username.toString();
    result.request.password = password.toString();
    // The face bytes are taken from required up to total; anything after total belongs to the next
    // frame.
    result.request.faceData = buffer.mid(frame.required, faceSize);
    return result;
}

} // namespace RequestDecoder
