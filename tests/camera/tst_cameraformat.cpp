// The capture-format rule, as a table over resolutions in device order.

#include "cameraformat.h"

#include <QTest>

// chooseCameraFormat returns an index into the list it is given, or -1 for an empty list.
class TestCameraFormat : public QObject
{
    Q_OBJECT

private slots:
    void choice_data();
    void choice();
};

// The rule these rows fix: take the fewest pixels among entries with at least 640*480 = 307200
// pixels, keep the earlier entry on a tie, and take the largest entry when none qualifies. 480x640
// counts as qualifying, so size is compared by pixel count, not by width and height.
void TestCameraFormat::choice_data()
{
    QTest::addColumn<QList<QSize>>("resolutions");
    QTest::addColumn<int>("expected");

    QTest::newRow("smallest at least 640x480, listed last")
        << QList<QSize>{{1920, 1080}, {1280, 720}, {640, 480}} << 2;
    QTest::newRow("grows from below, then shrinks back to 640x480")
        << QList<QSize>{{320, 240}, {640, 480}, {1280, 720}} << 1;
    QTest::newRow("800x600 beats 1280x720")
        << QList<QSize>{{1280, 720}, {800, 600}} << 1;
    QTest::newRow("640x360 is below the threshold, 960x540 wins")
        << QList<QSize>{{1280, 720}, {640, 360}, {960, 540}} << 2;
    QTest::newRow("none reaches the threshold: the largest")
        << QList<QSize>{{160, 120}, {320, 240}, {176, 144}} << 1;
    QTest::newRow("equal entries: the first")
        << QList<QSize>{{640, 480}, {640, 480}} << 0;
    QTest::newRow("no formats") << QList<QSize>{} << -1;
    QTest::newRow("exactly 640x480 reaches the threshold")
        << QList<QSize>{{1280, 720}, {640, 480}, {800, 600}} << 1;
    QTest::newRow("below-threshold entry after a qualifying one is ignored")
        << QList<QSize>{{640, 480}, {320, 240}, {1920, 1080}} << 0;
    QTest::newRow("same pixel count, other shape: the first stays")
        << QList<QSize>{{480, 640}, {640, 480}} << 0;
    QTest::newRow("one format below the threshold is still taken")
        << QList<QSize>{{160, 120}} << 0;
}

void TestCameraFormat::choice()
{
    QFETCH(QList<QSize>, resolutions);
    QFETCH(int, expected);
    QCOMPARE(chooseCameraFormat(resolutions), expected);
}

QTEST_APPLESS_MAIN(TestCameraFormat)
#include "tst_cameraformat.moc"
