// Capture when the encoder fails: no bytes, or an exception of each kind.
// The encoder is replaced for this executable only (imencodesubstitute.cpp).

#include "clientaccess.h"
#include "dialogwatcher.h"
#include "imencodesubstitute.h"
#include "isolatedsettings.h"
#include "quorvidclient.h"

#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTest>

#include <opencv2/core.hpp>

using ImencodeSubstitute::Behaviour;

// Needed so Behaviour can be used as a QTest data column and fetched with QFETCH.
Q_DECLARE_METATYPE(Behaviour)

class TestCaptureEncoder : public QObject
{
    Q_OBJECT

private slots:
    void encoderFailure_data();
    void encoderFailure();

private:
    IsolatedSettings settings;
};

// Only the empty-buffer case clears the stored image. Every thrown exception leaves the earlier
// capture in place, which previousImageKept records per row.
void TestCaptureEncoder::encoderFailure_data()
{
    QTest::addColumn<Behaviour>("behaviour");
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<bool>("previousImageKept");

    QString cvText;
    try {
        CV_Error(cv::Error::StsNotImplemented, "no encoder for this test");
    } catch (const cv::Exception &e) {
        // The description names this file and line; the substitute throws
        // from another, so compare only the part both share.
        cvText = QString::fromUtf8(e.err.c_str());
    }

    QTest::newRow("no bytes") << Behaviour::YieldNothing
                              << QString("warning|错误|图像编码失败") << false;
    QTest::newRow("cv::Exception") << Behaviour::ThrowCvException
                                   << QString("critical|错误|OpenCV异常: ") + cvText << true;
    QTest::newRow("std::exception") << Behaviour::ThrowStdException
                                    << QString("critical|错误|标准异常: 编码器不可用") << true;
    QTest::newRow("anything else") << Behaviour::ThrowOther
                                   << QString("critical|错误|捕获过程中发生未知错误") << true;
}

void TestCaptureEncoder::encoderFailure()
{
    QFETCH(Behaviour, behaviour);
    QFETCH(QString, dialog);
    QFETCH(bool, previousImageKept);

    DialogWatcher dialogs;
    QuorvidClient window;
    // Drops the no-camera warning raised while the window was being built.
    dialogs.clear();
    // The active flag and a shown pixmap are both set up so the click gets as far as the encoder;
    // the planted bytes show whether a failure overwrites them.
    ClientAccess::cameraActive(window) = true;
    QPixmap shown(64, 48);
    shown.fill(Qt::red);
    ClientAccess::ui(window).cameraView->setPixmap(shown);
    const QByteArray previous("\xff\xd8 an earlier capture \xff\xd9");
    ClientAccess::faceImageData(window) = previous;

    ImencodeSubstitute::behaviour = behaviour;
    // Reset so the check below proves exactly one encode attempt per click.
    ImencodeSubstitute::calls = 0;
    ClientAccess::ui(window).captureButton->click();

    QCOMPARE(ImencodeSubstitute::calls, 1);
    QCOMPARE(dialogs.count(), 1);
    const DialogWatcher::Record &record = dialogs.records().first();
    if (behaviour == Behaviour::ThrowCvException) {
        // "OpenCV异常: " then the full description of the exception.
        QVERIFY2(describe(record).startsWith("critical|错误|OpenCV异常: OpenCV("),
                 qPrintable(describe(record)));
        // dialog.mid removes the shared prefix and leaves cvText, the message part of the
        // exception, which must appear somewhere in the shown description.
        QVERIFY2(describe(record).contains(dialog.mid(QString("critical|错误|OpenCV异常: ").size())),
                 qPrintable(describe(record)));
    } else {
        QCOMPARE(describe(record), dialog);
    }
    QCOMPARE(record.parent.data(), &window);
    QCOMPARE(record.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(ClientAccess::faceImageData(window), previousImageKept ? previous : QByteArray());
    QCOMPARE(ClientAccess::ui(window).statusLabel->text(), QString("Ready to login"));

    // Switched off before the window is destroyed, because no camera was ever started for its
    // teardown to stop.
    ClientAccess::cameraActive(window) = false;
}

QTEST_MAIN(TestCaptureEncoder)
#include "tst_captureencoder.moc"
