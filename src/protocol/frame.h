#ifndef FRAME_H
#define FRAME_H

#include <QByteArray>
#include <QString>

// Framing shared by the client, the reference server, tests and fuzzers.
//
// A frame is a 4-byte ASCII magic, a big-endian signed 32-bit JSON length,
// the UTF-8 JSON text, and (in requests only) the face image bytes, whose
// count is carried in the JSON member "face_data_size".
namespace Frame {

inline constexpr char requestMagic[] = "FACE";
inline constexpr char responseMagic[] = "RESP";
inline constexpr qsizetype headerSize = 8;

// The request's JSON text: the four members in key order, indented, with a
// final line break.
QByteArray requestJson(const QString &type, const QString &username,
                       const QString &password, qint64 faceDataSize);

// magic + big-endian length of json + json + payload.
QByteArray encode(const char *magic, const QByteArray &json,
                  const QByteArray &payload = QByteArray());

// The signed length field of a header; the buffer holds at least 8 bytes.
qint32 readLength(const QByteArray &buffer);

struct Examination
{
    enum Status {
        TooShort,   // fewer than 8 bytes
        WrongMagic, // the first 4 bytes are not the expected magic
        Incomplete, // fewer than required bytes
        Complete,   // the JSON text is in json
    };

    Status status = TooShort;
    QByteArray magic;    // the first 4 bytes, once there are 8
    qint32 length = 0;   // the header's length field, once the magic matched
    qint64 required = 0; // 8 + length, computed without overflow
    QByteArray json;     // the JSON text of a complete frame
};

// Looks at the frame at the start of buffer. A negative length counts as
// complete, and its JSON text is every byte behind the header.
Examination examine(const QByteArray &buffer, const char *magic);

} // namespace Frame

#endif // FRAME_H
