// Feeds arbitrary byte streams, cut into arbitrary reads, through the
// client's response reading: framing, JSON, success flag, correction, and
// what stays in the receive buffer between reads.
//
// Input layout: the first byte picks how the rest is cut into reads (each
// read's length comes from the next byte of a cut table taken from the
// input's tail), so one input explores both the bytes and their timing.

#include "frame.h"
#include "response.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// What the window shows for a reply; built here so the text handling runs
// on fuzzed messages and types too.
QString statusFor(const Response::Reply &reply)
{
    if (reply.type == QLatin1String("login"))
        return QString::fromUtf8(reply.success ? "登录成功: " : "登录失败: ") + reply.message;
    if (reply.type == QLatin1String("register"))
        return QString::fromUtf8(reply.success ? "注册成功: " : "注册失败: ") + reply.message;
    return QString::fromUtf8("未知的响应类型: ") + reply.type;
}

// Handles everything the buffer holds, as the window does after a read.
void drain(QByteArray &buffer)
{
    const QByteArray magic(Frame::responseMagic, 4);
    bool first = true;
    while (first || !buffer.isEmpty()) {
        first = false;
        const qsizetype before = buffer.size();
        const Response::Step step = Response::next(buffer);
        const Frame::Examination &frame = step.frame;
        switch (step.kind) {
        case Response::Step::TooShort:
            check(before < Frame::headerSize && step.rest == buffer);
            return;
        case Response::Step::WrongMagic:
            check(before >= Frame::headerSize && frame.magic != magic && step.rest.isEmpty());
            buffer.clear();
            return;
        case Response::Step::Incomplete:
            check(frame.length >= 0 && frame.required == Frame::headerSize + qint64(frame.length));
            check(frame.required > before && step.rest == buffer);
            return;
        case Response::Step::InvalidJson:
        case Response::Step::Handled:
            check(frame.magic == magic);
            check(frame.length < 0 ? step.rest.isEmpty() : frame.required <= before);
            check(frame.length < 0 || frame.json.size() == frame.length);
            // Progress, and only the start of another frame stays.
            check(step.rest.size() < before);
            check(magic.startsWith(step.rest.left(4)));
            break;
        }
        if (step.kind == Response::Step::Handled) {
            const Response::Reply &reply = step.reply;
            check(!reply.corrected || reply.success);
            check(!reply.corrected
                  || reply.message.contains(QLatin1String("successful"), Qt::CaseInsensitive));
            check(!statusFor(reply).isEmpty());
        }
        buffer = step.rest;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;

    // The first byte says how many trailing bytes form the cut table.
    const size_t cuts = std::min<size_t>(data[0] % 16, size - 1);
    const uint8_t *stream = data + 1;
    const size_t streamSize = size - 1 - cuts;
    const uint8_t *cutTable = data + 1 + streamSize;

    QByteArray buffer;
    size_t offset = 0;
    size_t cut = 0;
    while (offset < streamSize) {
        size_t piece = streamSize - offset;
        if (cut < cuts)
            piece = std::min<size_t>(piece, size_t(cutTable[cut++]) + 1);
        buffer.append(reinterpret_cast<const char *>(stream + offset), qsizetype(piece));
        offset += piece;
        drain(buffer);
    }

    // The text rules on their own, on the raw bytes as a message.
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    if (Response::claimsSuccess(text))
        check(text.contains(QLatin1String("successful"), Qt::CaseInsensitive));
    return 0;
}
