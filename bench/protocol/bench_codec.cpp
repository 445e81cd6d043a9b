// Frame codec timings: building a request as the client sends it, and
// reading a response as it arrives whole or in pieces.

#include "frame.h"
#include "response.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

class BenchCodec : public QObject
{
    Q_OBJECT

private slots:
    void buildRequest_data();
    void buildRequest();
    void readResponse();
    void readResponseByteByByte();
};

namespace {
QByteArray responseFrame()
{
    QJsonObject reply;
    reply["type"] = "login";
    reply["success"] = true;
    reply["message"] = "Login successful";
    return Frame::encode(Frame::responseMagic, QJsonDocument(reply).toJson(QJsonDocument::Compact));
}
} // namespace

void BenchCodec::buildRequest_data()
{
    QTest::addColumn<int>("faceBytes");
    QTest::newRow("20 KiB face") << 20 * 1024;
    QTest::newRow("200 KiB face") << 200 * 1024;
}

void BenchCodec::buildRequest()
{
    QFETCH(int, faceBytes);
    const QByteArray face(faceBytes, '\xAB');
    QBENCHMARK {
        const QByteArray json = Frame::requestJson("login", "grace", "correct horse", face.size());
        const QByteArray frame = Frame::encode(Frame::requestMagic, json, face);
        QVERIFY(frame.size() > face.size());
    }
}

void BenchCodec::readResponse()
{
    const QByteArray frame = responseFrame();
    QBENCHMARK {
        const Response::Step step = Response::next(frame);
        QCOMPARE(step.kind, Response::Step::Handled);
    }
}

// The client examines the whole buffer again on each read.
void BenchCodec::readResponseByteByByte()
{
    const QByteArray frame = responseFrame();
    QBENCHMARK {
        QByteArray buffer;
        for (char byte : frame) {
            buffer.append(byte);
            Response::next(buffer);
        }
    }
}

QTEST_GUILESS_MAIN(BenchCodec)
#include "bench_codec.moc"
