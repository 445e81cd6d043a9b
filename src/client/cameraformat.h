#ifndef CAMERAFORMAT_H
#define CAMERAFORMAT_H

#include <QList>
#include <QSize>

// Picks the capture resolution: the fewest pixels among those with at least
// 640 x 480 pixels, or the most pixels when none reaches that. On equal
// pixel counts the earlier entry wins. Returns the index into
// resolutions (in the device's order), or -1 when the list is empty.
int chooseCameraFormat(const QList<QSize> &resolutions);

#endif // CAMERAFORMAT_H
