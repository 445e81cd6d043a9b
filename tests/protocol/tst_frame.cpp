// The frame codec: request bytes, and what an examination of a receive
// buffer finds, including lengths that must not wrap.

#include "frame.h"
#include "response.h"

#include <QtTest>

namespace {

// Builds a bare header: four magic bytes, then the length as four big-endian bytes. 300 gives 00
// 00 01 2C and -1 gives FF FF FF FF, which is how the rows below feed negative lengths to the
// decoder.
QByteArray header(const char *magic, qint32 length)
{
    QByteArray bytes(magic, 4);
    const quint32 value = quint32(length);
    bytes.append(char(value >> 24)).append(char(value >> 16)).append(char(value >> 8)).append(char(value));
    return bytes;
}

} // namespace

class TestFrame : public QObject
{
    Q_OBJECT

private slots:
    void requestJson_data();
    void requestJson();
    void requestFrameLayout();
    void examine_data();
    void examine();
    void remainder_data();
    void remainder();
};

// Every expected text lists the keys in alphabetical order, indents by four spaces and ends with a
// newline, so the comparison checks exact bytes and not just equal JSON.
void TestFrame::requestJson_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("password");
    QTest::addColumn<qint64>("faceSize");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("plain login") << "login" << "alice" << "secret" << qint64(1234)
        << QByteArray("{\n    \"face_data_size\": 1234,\n    \"password\": \"secret\",\n"
                      "    \"type\": \"login\",\n    \"username\": \"alice\"\n}\n");
    QTest::newRow("non-ASCII as UTF-8") << "register" << QString::fromUtf8("张三") << QString::fromUtf8("密码 é")
        << qint64(1)
        << QByteArray("{\n    \"face_data_size\": 1,\n    \"password\": \"\xe5\xaf\x86\xe7\xa0\x81 \xc3\xa9\",\n"
                      "    \"type\": \"register\",\n    \"username\": \"\xe5\xbc\xa0\xe4\xb8\x89\"\n}\n");
    QTest::newRow("escaping") << "login" << "a\"b" << "back\\slash\ttab\nline \x01" << qint64(7)
        << QByteArray("{\n    \"face_data_size\": 7,\n    \"password\": \"back\\\\slash\\ttab\\nline \\u0001\",\n"
                      "    \"type\": \"login\",\n    \"username\": \"a\\\"b\"\n}\n");
    QTest::newRow("spaces kept") << "login" << "bob" << "   " << qint64(3)
        << QByteArray("{\n    \"face_data_size\": 3,\n    \"password\": \"   \",\n"
                      "    \"type\": \"login\",\n    \"username\": \"bob\"\n}\n");
    // 5000000000 does not fit in 32 bits and must appear as the full integer, neither wrapped nor
    // in exponent form.
    QTest::newRow("size beyond 32 bits") << "login" << "u" << "p" << qint64(5000000000)
        << QByteArray("{\n    \"face_data_size\": 5000000000,\n    \"password\": \"p\",\n"
                      "    \"type\": \"login\",\n    \"username\": \"u\"\n}\n");
}

void TestFrame::requestJson()
{
    QFETCH(QString, type);
    QFETCH(QString, username);
    QFETCH(QString, password);
    QFETCH(qint64, faceSize);
    QFETCH(QByteArray, expected);

    QCOMPARE(Frame::requestJson(type, username, password, faceSize), expected);
}

void TestFrame::requestFrameLayout()
{
    // A JSON text of 300 bytes gives the length bytes 00 00 01 2C.
    const QByteArray json(300, 'j');
    const QByteArray face("\xff\xd8jpeg\xff\xd9", 8);
    const QByteArray frame = Frame::encode(Frame::requestMagic, json, face);

    // The face bytes follow the JSON and have no length of their own in the header, so the frame
    // is 8 + 300 + 8 = 316 bytes in all.
    QCOMPARE(frame.size(), 8 + 300 + 8);
    QCOMPARE(frame.left(8).toHex(), QByteArray("464143450000012c"));
    QCOMPARE(frame.mid(8, 300), json);
    QCOMPARE(frame.mid(308), face);
    QCOMPARE(Frame::readLength(frame), 300);
}

// Each row gives the expected status, the parsed length, required as 8 + length computed in 64
// bits, and the JSON text, which is non-empty only for a complete frame.
void TestFrame::examine_data()
{
    QTest::addColumn<QByteArray>("buffer");
    QTest::addColumn<int>("status");
    QTest::addColumn<qint32>("length");
    QTest::addColumn<qint64>("required");
    QTest::addColumn<QByteArray>("json");

    const QByteArray text("{\"a\":1}");
    // Fewer than 8 bytes is too short whatever they hold, so the magic is never looked at.
    QTest::newRow("empty") << QByteArray() << int(Frame::Examination::TooShort) << 0 << qint64(0) << QByteArray();
    QTest::newRow("7 bytes") << QByteArray("RESP\0\0\0", 7) << int(Frame::Examination::TooShort) << 0 << qint64(0) << QByteArray();
    // The magic is matched exactly and case-sensitively: a different magic and the right letters
    // in lower case are both rejected.
    QTest::newRow("wrong magic") << header("FACE", 7) + text << int(Frame::Examination::WrongMagic) << 0 << qint64(0) << QByteArray();
    QTest::newRow("lower-case magic") << header("resp", 7) + text << int(Frame::Examination::WrongMagic) << 0 << qint64(0) << QByteArray();
    // Header plus 7 bytes of JSON: required is 8 + 7 = 15, which the 15-byte buffer meets.
    QTest::newRow("complete") << header("RESP", 7) + text << int(Frame::Examination::Complete) << 7 << qint64(15) << text;
    QTest::newRow("complete, bytes behind") << header("RESP", 7) + text + "RESP" << int(Frame::Examination::Complete) << 7 << qint64(15) << text;
    QTest::newRow("one byte short") << header("RESP", 7) + text.left(6) << int(Frame::Examination::Incomplete) << 7 << qint64(15) << QByteArray();
    QTest::newRow("length 0") << header("RESP", 0) << int(Frame::Examination::Complete) << 0 << qint64(8) << QByteArray();
    // A negative length is not rejected: 8 + (-1) = 7 is already met, the frame counts as
    // complete, and json holds everything after the header.
    QTest::newRow("negative length") << header("RESP", -1) + text << int(Frame::Examination::Complete) << -1 << qint64(7) << text;
    QTest::newRow("most negative length") << header("RESP", std::numeric_limits<qint32>::min()) + text
        << int(Frame::Examination::Complete) << std::numeric_limits<qint32>::min()
        << qint64(8) + std::numeric_limits<qint32>::min() << text;
    // 8 + L beyond 32 bits must neither wrap into "complete" nor overflow.
    QTest::newRow("largest length") << header("RESP", std::numeric_limits<qint32>::max()) + text
        << int(Frame::Examination::Incomplete) << std::numeric_limits<qint32>::max()
        << qint64(2147483655) << QByteArray();
    // 2147483640 + 8 = 2147483648 is one past the largest qint32, so required only stays positive
    // in 64 bits.
    QTest::newRow("length 2^31 - 8") << header("RESP", 2147483640) << int(Frame::Examination::Incomplete)
        << 2147483640 << qint64(2147483648) << QByteArray();
}

// The magic is compared only once a full header is there, and length and required only for the
// statuses that read them; json is always compared, so it must be empty unless the frame is
// complete.
void TestFrame::examine()
{
    QFETCH(QByteArray, buffer);
    QFETCH(int, status);
    QFETCH(qint32, length);
    QFETCH(qint64, required);
    QFETCH(QByteArray, json);

    const Frame::Examination result = Frame::examine(buffer, Frame::responseMagic);
    QCOMPARE(int(result.status), status);
    if (buffer.size() >= 8)
        QCOMPARE(result.magic, buffer.left(4));
    if (status == Frame::Examination::Complete || status == Frame::Examination::Incomplete) {
        QCOMPARE(result.length, length);
        QCOMPARE(result.required, required);
    }
    QCOMPARE(result.json, json);
}

// Each buffer starts with one complete 10-byte frame; what follows is kept only when it is a whole
// next frame or a possible start of one, and anything else is dropped.
void TestFrame::remainder_data()
{
    QTest::addColumn<QByteArray>("buffer");
    QTest::addColumn<QByteArray>("rest");

    const QByteArray frame = header("RESP", 2) + "{}";
    QTest::newRow("nothing behind") << frame << QByteArray();
    QTest::newRow("another frame") << frame + frame << frame;
    QTest::newRow("start of a header") << frame + QByteArray("RESP\0\0", 6) << QByteArray("RESP\0\0", 6);
    QTest::newRow("a prefix of the magic") << frame + "RE" << QByteArray("RE");
    QTest::newRow("one letter") << frame + "R" << QByteArray("R");
    QTest::newRow("junk") << frame + "junk" << QByteArray();
    // Matching the first two magic bytes is not enough once the third one differs.
    QTest::newRow("junk that starts like the magic") << frame + "REX" << QByteArray();
    QTest::newRow("line break") << frame + "\n" << QByteArray();
    // With length -5 the frame takes everything after its header, so the valid frame behind it
    // goes too.
    QTest::newRow("negative length takes all") << header("RESP", -5) + "{}" + frame << QByteArray();
}

void TestFrame::remainder()
{
    QFETCH(QByteArray, buffer);
    QFETCH(QByteArray, rest);

    const Frame::Examination frame = Frame::examine(buffer, Frame::responseMagic);
    QCOMPARE(frame.status, Frame::Examination::Complete);
    QCOMPARE(Response::remainder(buffer, frame), rest);
}

QTEST_APPLESS_MAIN(TestFrame)
#include "tst_frame.moc"
