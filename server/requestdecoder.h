#ifndef REQUESTDECODER_H
#define REQUESTDECODER_H

#include <QByteArray>
#include <QString>

// One login or register request as it came off the wire.
struct AuthRequest
{
    QString type;
    QString username;
    QString password;
    QByteArray faceData;
};

// Decodes the request frame at the start of a buffer. Qt Core only, so that
// the fuzzer can drive it without a network.
//
// Every length is checked against its cap before the caller is asked for the
// bytes it announces, so a reader that only ever buffers `needed` bytes never
// holds more than headerSize + maxJsonSize + maxFaceDataSize.
namespace RequestDecoder {

inline constexpr qint32 maxJsonSize = 64 * 1024;
inline constexpr qint64 maxFaceDataSize = 8 * 1024 * 1024;
inline constexpr qint64 maxFrameSize = 8 + maxJsonSize + maxFaceDataSize;

struct Result
{
    enum Status {
        NeedMore, // the frame needs `needed` bytes in all
        Request,  // a valid request in `request`; `consumed` bytes used
        Refused,  // a whole frame that cannot be served: answer, drop `consumed`, go on
        Fatal,    // the stream cannot be followed: answer `message` if any, then close
    };

    Status status = NeedMore;
    qint64 needed = 8;
    qint64 consumed = 0;
    AuthRequest request; // for Refused and Fatal, type holds what can be echoed
    QString message;
};

Result decode(const QByteArray &buffer);

} // namespace RequestDecoder

#endif // REQUESTDECODER_H
