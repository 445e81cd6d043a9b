// Request decoding as the server's connections drive it: bytes are taken
// only up to what the decoder asks for, one frame after another.
#include "jpeginfo.h"
#include "requestdecoder.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// Aborting is how the fuzzer is told that an invariant failed.
void check(bool condition)
{
    if (!condition)
        std::abort();
}

// NeedMore must ask for more than is buffered and stay within maxFrameSize. Request must consume
// no more than it was given. Its face data must be non-empty and within the limit, and its type
// must be login or register.
void checkResult(const RequestDecoder::Result &result, const QByteArray &buffer)
{
    using RequestDecoder::Result;
    switch (result.status) {
    case Result::NeedMore:
        check(result.needed > buffer.size());
        check(result.needed <= RequestDecoder::maxFrameSize);
        break;
    case Result::Request:
        check(result.consumed <= buffer.size());
        check(!result.request.faceData.isEmpty());
        check(result.request.faceData.size() <= RequestDecoder::maxFaceDataSize);
        check(result.request.type == QLatin1String("login")
              || result.request.type == QLatin1String("register"));
        // Accepted face data also goes through the JPEG parser, so that parser is fuzzed on the
        // decoder's output.
        jpegFrameSize(result.request.faceData);
        break;
    case Result::Refused:
        // Refused must consume at least one byte, so the stream always moves on.
        check(result.consumed > 0 && result.consumed <= buffer.size());
        check(!result.message.isEmpty());
        break;
    case Result::Fatal:
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));

    // Everything at once, trailing bytes included.
    checkResult(RequestDecoder::decode(input), input);
    jpegFrameSize(input);

    // The connection's way: never more than the decoder asked for.
    QByteArray buffer;
    // Each frame starts by asking for 8 bytes.
    qint64 needed = 8;
    qsizetype offset = 0;
    for (;;) {
        // Takes only what is missing up to needed, capped by what the input has left. A short
        // input then ends the loop at the size check.
        const qsizetype take = qsizetype(qMin<qint64>(needed - buffer.size(), input.size() - offset));
        buffer.append(input.constData() + offset, take);
        offset += take;
        if (buffer.size() < needed)
            break;
        const RequestDecoder::Result result = RequestDecoder::decode(buffer);
        checkResult(result, buffer);
        if (result.status == RequestDecoder::Result::NeedMore) {
            needed = result.needed;
        } else if (result.status == RequestDecoder::Result::Fatal) {
            break;
        } else {
            // The buffer never holds more than was asked for, so a finished frame must use all of
            // it.
            check(result.consumed == buffer.size());
            buffer.clear();
            needed = 8;
        }
    }
    return 0;
}
