// Reading a response: the success flag, the success correction, and what
// one look at the receive buffer decides.

#include "frame.h"
#include "response.h"

#include <QtTest>

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

class TestResponse : public QObject
{
    Q_OBJECT

private slots:
    void successFlag_data();
    void successFlag();
    void claimsSuccess_data();
    void claimsSuccess();
    void readCorrects_data();
    void readCorrects();
    void next_data();
    void next();
};

// The rows pin down the flag rules: a bool is taken as it is; a string counts only when it is
// exactly true, yes or 1 in any letter case, with no trimming; a number counts only when it is a
// nonzero whole value within qint32 range; null, arrays, objects and a missing member are false.
void TestResponse::successFlag_data()
{
    QTest::addColumn<QByteArray>("json"); // the "success" member as JSON text, empty when missing
    QTest::addColumn<bool>("flag");

    QTest::newRow("true") << QByteArray("true") << true;
    QTest::newRow("false") << QByteArray("false") << false;
    QTest::newRow("\"true\"") << QByteArray("\"true\"") << true;
    QTest::newRow("\"TRUE\"") << QByteArray("\"TRUE\"") << true;
    QTest::newRow("\"Yes\"") << QByteArray("\"Yes\"") << true;
    QTest::newRow("\"yes\"") << QByteArray("\"yes\"") << true;
    QTest::newRow("\"1\"") << QByteArray("\"1\"") << true;
    // Surrounding spaces are not trimmed, so these two fail.
    QTest::newRow("\"yes \"") << QByteArray("\"yes \"") << false;
    QTest::newRow("\" yes\"") << QByteArray("\" yes\"") << false;
    // Other common words for yes, such as on, are not accepted.
    QTest::newRow("\"on\"") << QByteArray("\"on\"") << false;
    QTest::newRow("\"false\"") << QByteArray("\"false\"") << false;
    QTest::newRow("\"0\"") << QByteArray("\"0\"") << false;
    QTest::newRow("\"\"") << QByteArray("\"\"") << false;
    QTest::newRow("1") << QByteArray("1") << true;
    QTest::newRow("2") << QByteArray("2") << true;
    QTest::newRow("-1") << QByteArray("-1") << true;
    QTest::newRow("0") << QByteArray("0") << false;
    // Fractions are false even when nonzero, while 2.0 is whole and therefore true.
    QTest::newRow("0.5") << QByteArray("0.5") << false;
    QTest::newRow("1.5") << QByteArray("1.5") << false;
    QTest::newRow("2.0") << QByteArray("2.0") << true;
    // 2^31 is one past the largest qint32 and 1e300 is far beyond it; both are false, while 2^31 -
    // 1 is true.
    QTest::newRow("2^31") << QByteArray("2147483648") << false;
    QTest::newRow("2^31 - 1") << QByteArray("2147483647") << true;
    QTest::newRow("1e300") << QByteArray("1e300") << false;
    QTest::newRow("null") << QByteArray("null") << false;
    QTest::newRow("array") << QByteArray("[true]") << false;
    QTest::newRow("object") << QByteArray("{\"a\":true}") << false;
    QTest::newRow("missing") << QByteArray() << false;
}

void TestResponse::successFlag()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, flag);

    // The value is wrapped in an object under success so that every row, scalars included, is read
    // back through object.value; an empty row leaves the member out, which value() returns as
    // undefined.
    const QByteArray text = json.isEmpty() ? QByteArray("{}") : "{\"success\":" + json + "}";
    const QJsonObject object = QJsonDocument::fromJson(text).object();
    QCOMPARE(Response::successFlag(object.value("success")), flag);
}

// A message claims success when it holds successful as a whole word in any letter case that is not
// negated by a nearby not, never, wasn't (with either apostrophe) or an un prefix, hyphenated or
// not; one unnegated occurrence is enough.
void TestResponse::claimsSuccess_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("claims");

    QTest::newRow("Registration Successful") << "Registration Successful" << true;
    QTest::newRow("login successful!") << "login successful!" << true;
    QTest::newRow("SUCCESSFUL") << "SUCCESSFUL" << true;
    // A negation after the word or in an earlier sentence does not count.
    QTest::newRow("successful, not a robot") << "Successful, not a robot" << true;
    QTest::newRow("no problem. successful") << "No problems. Successful" << true;
    // Full-width punctuation before the word still counts as a word boundary.
    QTest::newRow("Chinese punctuation") << QString::fromUtf8("完成：successful") << true;
    QTest::newRow("Login unsuccessful") << "Login unsuccessful" << false;
    QTest::newRow("Unsuccessful attempt") << "Unsuccessful attempt" << false;
    QTest::newRow("Registration was not successful") << "Registration was not successful" << false;
    QTest::newRow("not entirely successful") << "Login was not entirely successful" << false;
    QTest::newRow("wasn't successful") << "Login wasn't successful" << false;
    QTest::newRow("wasn’t successful") << QString::fromUtf8("Login wasn\u2019t successful") << false;
    QTest::newRow("never successful") << "Never successful" << false;
    QTest::newRow("un-successful") << "un-successful" << false;
    QTest::newRow("NOT SUCCESSFUL") << "NOT SUCCESSFUL" << false;
    // Longer words, the noun success and a name joined by an underscore do not match.
    QTest::newRow("successfully") << "Logged in successfully" << false;
    QTest::newRow("success") << "success" << false;
    QTest::newRow("successful_login") << "successful_login" << false;
    QTest::newRow("negated then plain") << "Not successful at first; now successful" << true;
    QTest::newRow("empty") << "" << false;
}

void TestResponse::claimsSuccess()
{
    QFETCH(QString, message);
    QFETCH(bool, claims);

    QCOMPARE(Response::claimsSuccess(message), claims);
}

// corrected is set only when the success member is false but the message claims success, and then
// success reads true; a true flag is never touched, and members of the wrong type read as empty or
// false.
void TestResponse::readCorrects_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("type");
    QTest::addColumn<bool>("success");
    QTest::addColumn<bool>("corrected");
    QTest::addColumn<QString>("message");

    QTest::newRow("plain success") << QByteArray(R"({"type":"login","success":true,"message":"ok"})")
                                   << "login" << true << false << "ok";
    QTest::newRow("corrected") << QByteArray(R"({"type":"register","success":false,"message":"Registration Successful"})")
                               << "register" << true << true << "Registration Successful";
    QTest::newRow("true stays true") << QByteArray(R"({"type":"login","success":true,"message":"not successful"})")
                                     << "login" << true << false << "not successful";
    QTest::newRow("negated stays false") << QByteArray(R"({"type":"register","success":false,"message":"Registration was not successful"})")
                                         << "register" << false << false << "Registration was not successful";
    QTest::newRow("missing members") << QByteArray("{}") << "" << false << false << "";
    QTest::newRow("members of other types") << QByteArray(R"({"type":1,"success":"no","message":["successful"]})")
                                            << "" << false << false << "";
}

void TestResponse::readCorrects()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, type);
    QFETCH(bool, success);
    QFETCH(bool, corrected);
    QFETCH(QString, message);

    const Response::Reply reply = Response::read(QJsonDocument::fromJson(json).object());
    QCOMPARE(reply.type, type);
    QCOMPARE(reply.success, success);
    QCOMPARE(reply.corrected, corrected);
    QCOMPARE(reply.message, message);
}

// rest is what the buffer holds after one step: too short and incomplete keep all of it to wait
// for more, a wrong magic discards all of it, and a handled or invalid frame leaves only a whole
// next frame.
void TestResponse::next_data()
{
    QTest::addColumn<QByteArray>("buffer");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("rest");

    // Built without face bytes, so the frame is just header and JSON.
    const QByteArray reply = Frame::encode(Frame::responseMagic, R"({"type":"login","success":true})");
    QTest::newRow("too short") << reply.left(7) << int(Response::Step::TooShort) << reply.left(7);
    QTest::newRow("incomplete") << reply.chopped(1) << int(Response::Step::Incomplete) << reply.chopped(1);
    // Only the magic is changed; the length and the JSON stay valid.
    QTest::newRow("wrong magic") << "RESX" + reply.mid(4) << int(Response::Step::WrongMagic) << QByteArray();
    QTest::newRow("handled") << reply << int(Response::Step::Handled) << QByteArray();
    QTest::newRow("handled, next kept") << reply + reply << int(Response::Step::Handled) << reply;
    QTest::newRow("handled, junk dropped") << reply + "junk" << int(Response::Step::Handled) << QByteArray();
    // A complete frame with empty JSON, or with a JSON array rather than an object, is reported as
    // invalid, yet its bytes are still consumed.
    QTest::newRow("length 0") << Frame::encode(Frame::responseMagic, QByteArray())
                              << int(Response::Step::InvalidJson) << QByteArray();
    QTest::newRow("array, next kept") << Frame::encode(Frame::responseMagic, "[]") + reply
                                      << int(Response::Step::InvalidJson) << reply;
}

void TestResponse::next()
{
    QFETCH(QByteArray, buffer);
    QFETCH(int, kind);
    QFETCH(QByteArray, rest);

    const Response::Step step = Response::next(buffer);
    QCOMPARE(int(step.kind), kind);
    QCOMPARE(step.rest, rest);
    // The reply is checked only for handled steps, the only kind whose rows carry one.
    if (kind == Response::Step::Handled) {
        QCOMPARE(step.reply.type, QString("login"));
        QVERIFY(step.reply.success);
    }
}

QTEST_APPLESS_MAIN(TestResponse)
#include "tst_response.moc"
