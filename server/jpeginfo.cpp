/*
 * Walks the marker segments of a JPEG byte array from the start until it reaches a start-of-frame
 * segment, and returns the width and height stored there, or an invalid QSize for anything it
 * cannot follow.
 */
#include "jpeginfo.h"

namespace {

int byteAt(const QByteArray &data, qsizetype index)
{
    // Casting through unsigned char makes bytes above 0x7F come out as 128 to 255 rather than
    // negative.
    return static_cast<unsigned char>(data.at(index));
}

} // namespace

QSize jpegFrameSize(const QByteArray &data)
{
    // The data must open with the JPEG start-of-image marker.
    if (data.size() < 4 || byteAt(data, 0) != 0xFF || byteAt(data, 1) != 0xD8)
        return QSize();

    qsizetype pos = 2;
    while (pos + 4 <= data.size()) {
        if (byteAt(data, pos) != 0xFF)
            return QSize();
        const int marker = byteAt(data, pos + 1);
        if (marker == 0xFF) { // fill byte
            ++pos;
            continue;
        }
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            pos += 2; // markers without a length
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA) // end of image, or scan before any frame
            return QSize();
        // The big-endian segment length counts its own two bytes, so a value below 2 is malformed
        // and the skip below is 2 + length.
        const int length = (byteAt(data, pos + 2) << 8) | byteAt(data, pos + 3);
        if (length < 2)
            return QSize();
        // Start-of-frame codes span this range except the three codes in it that do not begin a
        // frame.
        const bool startOfFrame = marker >= 0xC0 && marker <= 0xCF
                && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (startOfFrame) {
            if (length < 7 || pos + 9 > data.size())
                return QSize();
            // After the length and one precision byte, the frame header stores the height before
            // the width.
            const int height = (byteAt(data, pos + 5) << 8) | byteAt(data, pos + 6);
            const int width = (byteAt(data, pos + 7) << 8) | byteAt(data, pos + 8);
            return QSize(width, height);
        }
        pos += 2 + length;
    }
    return QSize();
}
