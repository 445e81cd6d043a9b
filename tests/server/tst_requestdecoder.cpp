/*
 * Checks RequestDecoder::decode on its own, with plain byte buffers and no sockets. Each call
 * inspects one buffer and returns a Result. The status tells the caller to wait for more bytes
 * (needed gives the total buffer length required), skip a refused frame, act on a request, or give
 * up on the stream. consumed is how many bytes the frame took, so bytes of a following frame stay
 * with the caller. message holds the text to answer with. Frames come from Frame::encode, or from
 * a bare header when a length must be malformed.
 */
#include "requestdecoder.h"

#include "frame.h"

#include <QTest>
#include <QtEndian>

using RequestDecoder::Result;

namespace {

// Lets a test state lengths that Frame::encode would not write, such as negative ones, with no
// body after them.
QByteArray header(qint32 length)
{
    const quint32 big = qToBigEndian(quint32(length));
    return QByteArray("FACE") + QByteArray(reinterpret_cast<const char *>(&big), 4);
}

QByteArray withJson(const QByteArray &json, const QByteArray &payload = QByteArray())
{
    return Frame::encode(Frame::requestMagic, json, payload);
}

} // namespace

class TestRequestDecoder : public QObject
{
    Q_OBJECT

private slots:
    void fatalFrames_data();
    void fatalFrames();
    void refusedFrames_data();
    void refusedFrames();
    void validRequest();
    void asksOnlyForWhatTheHeaderAnnounces();
};

// The wrong-magic frame is given an explicit size of 10 because it holds zero bytes, which would
// end a plain C string early. It is the only row decoded with no message to send back. 0x7fffffff
// must be rejected from the header alone rather than waited for. A zero image size, a fraction and
// 1e300 are fatal just like a string or a negative size.
void TestRequestDecoder::fatalFrames_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<bool>("answered");

    QTest::newRow("wrong magic") << QByteArray("RESP\0\0\0\2{}", 10) << false;
    QTest::newRow("json length negative") << header(-1) + "{}" << true;
    QTest::newRow("json length zero") << header(0) << true;
    QTest::newRow("json length above 64 KiB") << header(64 * 1024 + 1) << true;
    QTest::newRow("json length huge") << header(0x7fffffff) << true;
    QTest::newRow("malformed json") << withJson("{\"type\": ") << true;
    QTest::newRow("json array") << withJson("[1]") << true;
    QTest::newRow("face_data_size missing")
            << withJson(R"({"type":"login","username":"a","password":"b"})") << true;
    QTest::newRow("face_data_size negative")
            << withJson(R"({"type":"login","username":"a","password":"b","face_data_size":-1})") << true;
    QTest::newRow("face_data_size zero")
            << withJson(R"({"type":"login","username":"a","password":"b","face_data_size":0})") << true;
    QTest::newRow("face_data_size a string")
            << withJson(R"({"type":"login","username":"a","password":"b","face_data_size":"5"})") << true;
    QTest::newRow("face_data_size a fraction")
            << withJson(R"({"type":"login","username":"a","password":"b","face_data_size":2.5})") << true;
    QTest::newRow("face_data_size above 8 MiB")
            << withJson(R"({"type":"login","username":"a","password":"b","face_data_size":8388609})") << true;
    QTest::newRow("face_data_size 1e300")
            << withJson(R"({"type":"login","username":"a","password":"b","face_data_size":1e300})") << true;
}

void TestRequestDecoder::fatalFrames()
{
    QFETCH(QByteArray, frame);
    QFETCH(bool, answered);

    const Result result = RequestDecoder::decode(frame);
    QCOMPARE(result.status, Result::Fatal);
    // The message is empty exactly for the rows marked unanswered.
    QCOMPARE(!result.message.isEmpty(), answered);
    QVERIFY(!result.message.contains(QLatin1String("successful"), Qt::CaseInsensitive));
}

// echoedType is the request type when it was given as a string, and empty otherwise. Every JSON
// announces one image byte, which refusedFrames appends.
void TestRequestDecoder::refusedFrames_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("echoedType");

    QTest::newRow("unknown type") << QByteArray(R"({"type":"hello","username":"a","password":"b","face_data_size":1})")
                                  << "hello";
    QTest::newRow("type missing") << QByteArray(R"({"username":"a","password":"b","face_data_size":1})")
                                  << "";
    QTest::newRow("type a number") << QByteArray(R"({"type":1,"username":"a","password":"b","face_data_size":1})")
                                   << "";
    QTest::newRow("username missing") << QByteArray(R"({"type":"login","password":"b","face_data_size":1})")
                                      << "login";
    QTest::newRow("username a number") << QByteArray(R"({"type":"register","username":7,"password":"b","face_data_size":1})")
                                       << "register";
    QTest::newRow("password missing") << QByteArray(R"({"type":"login","username":"a","face_data_size":1})")
                                      << "login";
    QTest::newRow("password null") << QByteArray(R"({"type":"login","username":"a","password":null,"face_data_size":1})")
                                   << "login";
}

// Four bytes of the next frame's magic follow the frame. consumed must stop at the frame's end, 8
// + JSON length + 1, and leave them for the next decode.
void TestRequestDecoder::refusedFrames()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, echoedType);

    // The frame is whole and its end known: refused, and the stream goes on.
    const QByteArray frame = withJson(json, "x");
    const Result result = RequestDecoder::decode(frame + "FACE");
    QCOMPARE(result.status, Result::Refused);
    QCOMPARE(result.consumed, frame.size());
    QCOMPARE(result.request.type, echoedType);
    QVERIFY(!result.message.isEmpty());
    QVERIFY(!result.message.contains(QLatin1String("successful"), Qt::CaseInsensitive));
}

// A non-ASCII username and a password with leading and trailing spaces must come through
// unchanged. The image holds 0xff bytes, so its size is given explicitly. The partial next header
// after the frame is not consumed.
void TestRequestDecoder::validRequest()
{
    const QByteArray face("\xff\xd8 jpeg bytes \xff\xd9", 16);
    const QByteArray frame = Frame::encode(Frame::requestMagic,
                                           Frame::requestJson("register", "zoë", " pass ", face.size()), face);
    const Result result = RequestDecoder::decode(frame + "FACE\0\0");
    QCOMPARE(result.status, Result::Request);
    QCOMPARE(result.consumed, frame.size());
    QCOMPARE(result.request.type, QStringLiteral("register"));
    QCOMPARE(result.request.username, QStringLiteral("zoë"));
    QCOMPARE(result.request.password, QStringLiteral(" pass "));
    QCOMPARE(result.request.faceData, face);
}

// The needed value grows in steps with what has arrived. Five bytes ask for the 8-byte header. The
// header asks for 8 plus the JSON length. The JSON asks for the whole frame, 8 + JSON + 1000. One
// byte short is still NeedMore.
void TestRequestDecoder::asksOnlyForWhatTheHeaderAnnounces()
{
    const QByteArray face(1000, 'j');
    const QByteArray json = Frame::requestJson("login", "a", "b", face.size());
    const QByteArray frame = Frame::encode(Frame::requestMagic, json, face);

    Result result = RequestDecoder::decode(frame.left(5));
    QCOMPARE(result.status, Result::NeedMore);
    QCOMPARE(result.needed, 8);

    result = RequestDecoder::decode(frame.left(8));
    QCOMPARE(result.status, Result::NeedMore);
    QCOMPARE(result.needed, 8 + json.size());

    result = RequestDecoder::decode(frame.left(8 + json.size()));
    QCOMPARE(result.status, Result::NeedMore);
    QCOMPARE(result.needed, frame.size());

    result = RequestDecoder::decode(frame.left(frame.size() - 1));
    QCOMPARE(result.status, Result::NeedMore);

    // A frame announcing the largest image is still only asked for, never refused early.
    const QByteArray big = Frame::requestJson("login", "a", "b", RequestDecoder::maxFaceDataSize);
    result = RequestDecoder::decode(Frame::encode(Frame::requestMagic, big));
    QCOMPARE(result.status, Result::NeedMore);
    QCOMPARE(result.needed, 8 + big.size() + RequestDecoder::maxFaceDataSize);
}

QTEST_GUILESS_MAIN(TestRequestDecoder)
#include "tst_requestdecoder.moc"
