#include "cameraformat.h"

namespace {

constexpr qint32 minimumPixels = 640 * 480;

qint32 pixelCount(const QSize &size)
{
    // A 32-bit product, computed wide so that absurd sizes wrap instead of
    // overflowing.
    return static_cast<qint32>(static_cast<qint64>(size.width()) * size.height());
}

} // namespace

int chooseCameraFormat(const QList<QSize> &resolutions)
{
    int chosen = -1;
    qint32 chosenPixels = 0;
    for (int i = 0; i < resolutions.size(); ++i) {
        const qint32 pixels = pixelCount(resolutions.at(i));
        // Strict comparisons: among equal pixel counts the first one stays.
        const bool take = chosen < 0
                || (pixels >= minimumPixels && pixels < chosenPixels)
                || (chosenPixels < minimumPixels && pixels > chosenPixels);
        if (take) {
            chosen = i;
            chosenPixels = pixels;
        }
    }
    return chosen;
}
