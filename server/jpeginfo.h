#ifndef JPEGINFO_H
#define JPEGINFO_H

#include <QByteArray>
#include <QSize>

// The frame size written in a JPEG's start-of-frame marker, read without
// decoding, so that oversized images are refused before any pixel memory is
// allocated. An invalid size means the bytes are not a JPEG we can read.
QSize jpegFrameSize(const QByteArray &data);

#endif // JPEGINFO_H
