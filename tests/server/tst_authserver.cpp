// The server in this process, driven over loopback.
#include "authserver.h"
#include "messages.h"
#include "passwordhasher.h"
#include "testclient.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <memory>
#include <vector>

// Each private slot is a QtTest test function. QtTest calls initTestCase once, then init before
// and cleanup after every test function and every data row. So each test, and each row of a
// data-driven test, starts from a fresh configuration and its own server.
class TestAuthServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void registerThenLogin();
    void refusalsLookAlike_data();
    void refusalsLookAlike();
    void captureProblemsSaySo_data();
    void captureProblemsSaySo();
    void registrationProblems_data();
    void registrationProblems();
    void lockoutAndItsEnd();
    void parallelGuessesStopAtTheLockout();
    void answersInRequestOrder();

    void closesAfterUnusableFrames_data();
    void closesAfterUnusableFrames();
    void badRequestLeavesConnectionOpen();
    void bytesDrippingOneAtATime();
    void stalledFrameTimesOut();
    void hundredConcurrentConnections();
    void clientGoneBeforeItsAnswer();
    void auditLogLeavesSecretsOut();

private:
    void startServer();
    static bool isFailureText(const Response &response);

    // Shared by the whole run. init points each test's audit log and data store at its own path
    // inside it.
    QTemporaryDir dataDir;
    // Rebuilt in init, so settings a test changes, such as maxFailures or lockoutSeconds, never
    // carry into the next test.
    ServerConfig config;
    // Created only by startServer and destroyed in cleanup.
    std::unique_ptr<AuthServer> server;
    // Raw picture bytes, loaded once. The first two are different captures of the same face, and
    // the third is a different face, as the login and refusal tests rely on.
    QByteArray hopper, hopper2, collins;
};

// The hasher has to be set up before any server hashes a password. A failed QVERIFY in
// initTestCase stops every test in the run.
void TestAuthServer::initTestCase()
{
    QVERIFY(PasswordHasher::initialise());
    hopper = testPicture("face-hopper.jpg");
    hopper2 = testPicture("face-hopper-2.jpg");
    collins = testPicture("face-collins.jpg");
}

// Port 0 lets the system choose a free port, which is read back through server->port(). The short
// frame timeout keeps the stalled-frame test quick. The data directory joins the function name and
// the data tag, with spaces turned into underscores. For example, "captureProblemsSaySo" with row
// "login no face" gives "captureProblemsSaySologin_no_face". This gives every row an empty user
// store, so a registration in one row cannot make the name taken in another. The audit log is
// named per function only.
void TestAuthServer::init()
{
    config = ServerConfig();
    config.port = 0;
    config.frameTimeoutMs = 400;
    config.auditLogFile = dataDir.filePath(QStringLiteral("audit-%1.log").arg(QTest::currentTestFunction()));
    config.dataDirectory = dataDir.filePath(QString::fromLatin1(QTest::currentTestFunction())
                                            + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_'));
}

// The server copies the configuration when it is built, so a test must change config before
// calling this. A nonzero port shows a listener was really bound.
void TestAuthServer::startServer()
{
    server = std::make_unique<AuthServer>(config);
    QVERIFY2(server->start(), qPrintable(server->errorString()));
    QVERIFY(server->port() != 0);
}

// Destroying the server closes its listener and all its connections before the next test's init
// runs.
void TestAuthServer::cleanup()
{
    server.reset();
}

bool TestAuthServer::isFailureText(const Response &response)
{
    // The client turns any message with this word into a success.
    return !response.success && !response.message.isEmpty()
        && !response.message.contains(QLatin1String("successful"), Qt::CaseInsensitive);
}

// The login uses a second capture of the face, not the registered bytes, so matching must go
// beyond byte equality.
void TestAuthServer::registerThenLogin()
{
    startServer();
    TestClient client;
    QVERIFY(client.connectTo(server->port()));

    const Response registered = client.exchange("register", "grace", "pw 1", hopper);
    QCOMPARE(registered.type, QStringLiteral("register"));
    QVERIFY(registered.success);
    QCOMPARE(registered.message, Messages::registrationSucceeded());

    // Another capture of the same face on the same, still open connection.
    const Response login = client.exchange("login", "grace", "pw 1", hopper2);
    QCOMPARE(login.type, QStringLiteral("login"));
    QVERIFY(login.success);
    QCOMPARE(login.message, Messages::loginSucceeded());
}

// Every row fails for a different reason, yet each must get the same message. The client then
// cannot tell which of name, password or face was wrong. The row with the capitalised name shows
// that names are matched with their case.
void TestAuthServer::refusalsLookAlike_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("face");

    QTest::newRow("wrong password") << "grace" << "wrong" << "face-hopper-2.jpg";
    QTest::newRow("unknown user") << "nobody" << "pw" << "face-hopper-2.jpg";
    QTest::newRow("another face") << "grace" << "pw" << "face-collins.jpg";
    QTest::newRow("name differs in case") << "Grace" << "pw" << "face-hopper-2.jpg";
}

// The fresh data directory for each row means the registration here always succeeds first.
void TestAuthServer::refusalsLookAlike()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, face);

    startServer();
    TestClient client;
    QVERIFY(client.connectTo(server->port()));
    QVERIFY(client.exchange("register", "grace", "pw", hopper).success);

    const Response response = client.exchange("login", user, password, testPicture(face));
    QCOMPARE(response.type, QStringLiteral("login"));
    QCOMPARE(response.message, Messages::invalidCredentials());
    QVERIFY(isFailureText(response));
}

// Each picture problem is tried with both request types, so registration and login must report it
// with the same message. Row names take the type, for example "register two faces". The truncated
// picture is the first 600 bytes of an otherwise readable file.
void TestAuthServer::captureProblemsSaySo_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QByteArray>("face");
    QTest::addColumn<QString>("message");

    const QByteArray noFace = testPicture("no-face.jpg");
    const QByteArray twoFaces = testPicture("two-faces.jpg");
    const QByteArray notJpeg("this is not a picture");
    const QByteArray truncated = noFace.left(600);
    const QByteArray hugeHeader = QByteArray::fromHex("ffd8ffc0001108ffffffff0301220002110103110100");

    for (const char *type : {"login", "register"}) {
        QTest::addRow("%s no face", type) << type << noFace << Messages::noFace();
        QTest::addRow("%s two faces", type) << type << twoFaces << Messages::severalFaces();
        QTest::addRow("%s not a jpeg", type) << type << notJpeg << Messages::imageUnreadable();
        QTest::addRow("%s truncated jpeg", type) << type << truncated << Messages::imageUnreadable();
        QTest::addRow("%s 65535 square jpeg", type) << type << hugeHeader << Messages::imageUnreadable();
    }
}

// Nothing is registered beforehand, yet a login still gets the image message rather than invalid
// credentials. So a problem with the capture is reported before the name and password are checked.
void TestAuthServer::captureProblemsSaySo()
{
    QFETCH(QString, type);
    QFETCH(QByteArray, face);
    QFETCH(QString, message);

    startServer();
    TestClient client;
    QVERIFY(client.connectTo(server->port()));
    const Response response = client.exchange(type, "grace", "pw", face);
    QCOMPARE(response.type, type);
    QCOMPARE(response.message, message);
    QVERIFY(isFailureText(response));
}

// A name of spaces only counts as empty, not as a bad name. The 65- and 1025-character rows are
// built with the QString(count, char) constructor.
void TestAuthServer::registrationProblems_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("message");

    QTest::newRow("name taken") << "grace" << "other" << Messages::nameTaken();
    QTest::newRow("empty name") << "" << "pw" << Messages::emptyName();
    QTest::newRow("blank name") << "   " << "pw" << Messages::emptyName();
    QTest::newRow("name too long") << QString(65, 'n') << "pw" << Messages::badName();
    QTest::newRow("control character") << "gr\nace" << "pw" << Messages::badName();
    QTest::newRow("empty password") << "ada" << "" << Messages::emptyPassword();
    QTest::newRow("password too long") << "ada" << QString(1025, 'p') << Messages::longPassword();
}

// The name is registered first so the "name taken" row has something to collide with. The other
// face is used so that a face match cannot explain a refusal.
void TestAuthServer::registrationProblems()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, message);

    startServer();
    TestClient client;
    QVERIFY(client.connectTo(server->port()));
    QVERIFY(client.exchange("register", "grace", "pw", hopper).success);

    // The final login with the original password shows that a refused registration changes
    // nothing. This holds even in the "name taken" row, which offers a different password.
    const Response response = client.exchange("register", user, password, collins);
    QCOMPARE(response.message, message);
    QVERIFY(isFailureText(response));
    // The first registration still stands.
    QVERIFY(client.exchange("login", "grace", "pw", hopper2).success);
}

// With maxFailures 3, two failures followed by a success leave the count at zero, so the next two
// failures still do not lock. The third failure in a row is still answered as invalid credentials.
// Only the attempt after it gets the lockout message, even with the right password.
void TestAuthServer::lockoutAndItsEnd()
{
    config.maxFailures = 3;
    config.lockoutSeconds = 1;
    startServer();
    TestClient client;
    QVERIFY(client.connectTo(server->port()));
    QVERIFY(client.exchange("register", "grace", "pw", hopper).success);

    // A success resets the count: two failures, a success, two failures.
    for (int i = 0; i < 2; ++i)
        QCOMPARE(client.exchange("login", "grace", "bad", hopper2).message, Messages::invalidCredentials());
    QVERIFY(client.exchange("login", "grace", "pw", hopper2).success);
    for (int i = 0; i < 2; ++i)
        QCOMPARE(client.exchange("login", "grace", "bad", hopper2).message, Messages::invalidCredentials());
    QVERIFY(client.exchange("login", "grace", "pw", hopper2).success);

    // Three in a row lock the user out, even with the right password.
    for (int i = 0; i < 2; ++i)
        QCOMPARE(client.exchange("login", "grace", "bad", hopper2).message, Messages::invalidCredentials());
    QElapsedTimer sinceLocked; // started before the lock, so it can only overstate
    sinceLocked.start();
    QCOMPARE(client.exchange("login", "grace", "bad", hopper2).message, Messages::invalidCredentials());
    const Response locked = client.exchange("login", "grace", "pw", hopper2);
    QCOMPARE(locked.message, Messages::lockedOut());
    QVERIFY(isFailureText(locked));

    // The lockout ends after the whole second, not with the clock's next one.
    QTRY_VERIFY_WITH_TIMEOUT(client.exchange("login", "grace", "pw", hopper2).success, 5000);
    QVERIFY2(sinceLocked.elapsed() >= 1000, qPrintable(QString::number(sinceLocked.elapsed())));

    // Unknown names lock the same way, so a lockout tells nothing.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(client.exchange("login", "nobody", "x", hopper2).message, Messages::invalidCredentials());
    QCOMPARE(client.exchange("login", "nobody", "x", hopper2).message, Messages::lockedOut());

    // Other users are not affected.
    QVERIFY(client.exchange("register", "eileen", "pw2", collins).success);
    QVERIFY(client.exchange("login", "eileen", "pw2", collins).success);
}

// A 60-second lockout cannot expire while the test runs. The registration uses its own connection,
// which closes at the end of its scope.
void TestAuthServer::parallelGuessesStopAtTheLockout()
{
    config.maxFailures = 3;
    config.lockoutSeconds = 60;
    startServer();
    {
        TestClient client;
        QVERIFY(client.connectTo(server->port()));
        QVERIFY(client.exchange("register", "grace", "pw", hopper).success);
    }

    // Eight guesses at once, on eight connections.
    std::vector<std::unique_ptr<TestClient>> clients;
    for (int i = 0; i < 8; ++i) {
        clients.push_back(std::make_unique<TestClient>());
        QVERIFY(clients.back()->connectTo(server->port()));
    }
    // All eight frames go out before any answer is read, so the server handles them on eight
    // connections at once.
    for (auto &client : clients)
        client->send(requestFrame("login", "grace", "bad", hopper2));

    // Any other message counts in neither total. The two comparisons together therefore require
    // exactly three refusals and five lockouts out of eight. That only happens if counting a
    // failure and checking the limit cannot interleave across connections.
    int refused = 0;
    int lockedOut = 0;
    for (auto &client : clients) {
        Response response;
        QVERIFY(client->receive(&response));
        if (response.message == Messages::invalidCredentials())
            ++refused;
        else if (response.message == Messages::lockedOut())
            ++lockedOut;
    }
    QCOMPARE(refused, 3);
    QCOMPARE(lockedOut, 5);
}

// One connection receives five frames in a single write. The first needs face processing, while
// the second and third can be refused at once. The answers must still come back in the order of
// the requests.
void TestAuthServer::answersInRequestOrder()
{
    startServer();
    TestClient client;
    QVERIFY(client.connectTo(server->port()));

    // Slow work first, instant refusals behind it, all in one write.
    client.send(requestFrame("register", "grace", "pw", hopper)
                + requestFrame("hello", "grace", "pw", "x")
                + requestFrame("login", "", "pw", "x")
                + requestFrame("login", "grace", "pw", hopper2)
                + requestFrame("register", "grace", "pw", hopper));

    // An empty expected message means only the type is compared. The last registration getting
    // "name taken" shows the first one was complete before it was handled.
    const QList<QPair<QString, QString>> expected = {
        {"register", Messages::registrationSucceeded()},
        {"hello", QString()},
        {"login", Messages::emptyName()},
        {"login", Messages::loginSucceeded()},
        {"register", Messages::nameTaken()},
    };
    for (const auto &[type, message] : expected) {
        Response response;
        QVERIFY(client.receive(&response));
        QCOMPARE(response.type, type);
        if (!message.isEmpty())
            QCOMPARE(response.message, message);
    }
    // Neither an unknown type nor a refused request closes the connection.
    QCOMPARE(client.socket.state(), QAbstractSocket::ConnectedState);
}

void TestAuthServer::closesAfterUnusableFrames_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<bool>("answered");

    // Builds a bare eight-byte header: the magic, then the length as a big-endian 32-bit value. A
    // negative length goes onto the wire as its unsigned bit pattern, so -8 is sent as 0xFFFFFFF8.
    auto header = [](qint32 length) {
        const quint32 big = qToBigEndian(quint32(length));
        return QByteArray("FACE") + QByteArray(reinterpret_cast<const char *>(&big), 4);
    };
    auto json = [](const QByteArray &text) { return Frame::encode(Frame::requestMagic, text); };

    // Only the row without the magic expects no answer; every other row gets a failure message
    // before the close. 65537 and 8388609 are one byte above 64 KiB and 8 MiB.
    QTest::newRow("wrong magic") << QByteArray("GET / HTTP/1.1\r\n\r\n") << false;
    QTest::newRow("json length negative") << header(-8) << true;
    QTest::newRow("json length zero") << header(0) << true;
    QTest::newRow("json length above 64 KiB") << header(65537) << true;
    QTest::newRow("malformed json") << json("{\"type\":\"login\",") << true;
    QTest::newRow("face_data_size missing") << json(R"({"type":"login","username":"a","password":"b"})") << true;
    QTest::newRow("face_data_size negative")
            << json(R"({"type":"login","username":"a","password":"b","face_data_size":-3})") << true;
    QTest::newRow("face_data_size not an integer")
            << json(R"({"type":"login","username":"a","password":"b","face_data_size":"12"})") << true;
    QTest::newRow("face_data_size above 8 MiB")
            << json(R"({"type":"login","username":"a","password":"b","face_data_size":8388609})") << true;
}

// After any answer the server must close the connection and send nothing more. A fresh connection
// must still be served, with its unknown type echoed back.
void TestAuthServer::closesAfterUnusableFrames()
{
    QFETCH(QByteArray, frame);
    QFETCH(bool, answered);

    startServer();
    TestClient client;
    QVERIFY(client.connectTo(server->port()));
    client.send(frame);
    if (answered) {
        Response response;
        QVERIFY(client.receive(&response));
        QVERIFY(isFailureText(response));
    }
    QVERIFY(client.waitForClose());
    QCOMPARE(client.hasUnreadAnswer(), false);

    // Everyone else is still served.
    TestClient other;
    QVERIFY(other.connectTo(server->port()));
    QCOMPARE(other.exchange("hello", "a", "b", "x").type, QStringLiteral("hello"));
}

// A type differing only in case is unknown and is echoed as sent. The second frame lacks a
// username but announces two payload bytes and carries them, so its end is known. It is refused,
// the connection stays open, and the registration that follows on the same connection succeeds.
void TestAuthServer::badRequestLeavesConnectionOpen()
{
    startServer();
    TestClient client;
    QVERIFY(client.connectTo(server->port()));
    const Response unknown = client.exchange("Login", "grace", "pw", "x");
    QCOMPARE(unknown.type, QStringLiteral("Login"));
    QVERIFY(isFailureText(unknown));
    client.send(Frame::encode(Frame::requestMagic, R"({"type":"login","password":"b","face_data_size":2})", "xy"));
    Response missing;
    QVERIFY(client.receive(&missing));
    QCOMPARE(missing.type, QStringLiteral("login"));
    QVERIFY(isFailureText(missing));
    QVERIFY(client.exchange("register", "grace", "pw", hopper).success);
}

// The timeout is raised because a whole frame sent one byte per event-loop turn may take longer
// than the 400 ms set in init. Getting the image message back shows the frame was reassembled from
// many single-byte reads. A 300-byte piece of the picture keeps the frame short.
void TestAuthServer::bytesDrippingOneAtATime()
{
    config.frameTimeoutMs = 5000;
    startServer();
    TestClient client;
    QVERIFY(client.connectTo(server->port()));
    const QByteArray face = testPicture("no-face.jpg").left(300);
    const QByteArray frame = requestFrame("login", "grace", "pw", face);
    for (char byte : frame) {
        client.send(QByteArray(1, byte));
        QTest::qWait(0); // let each byte arrive on its own
    }
    Response response;
    QVERIFY(client.receive(&response));
    QCOMPARE(response.message, Messages::imageUnreadable());
}

// The first 500 bytes of a frame are sent and never finished. The 400 ms frame timeout from init
// closes this connection without an answer, while the idle connection beside it is left open. The
// stalled registration was never handled, so the same name is still free for the healthy client.
void TestAuthServer::stalledFrameTimesOut()
{
    startServer();
    TestClient stalled, healthy;
    QVERIFY(stalled.connectTo(server->port()));
    QVERIFY(healthy.connectTo(server->port()));
    stalled.send(requestFrame("register", "grace", "pw", hopper).left(500));
    QVERIFY(stalled.waitForClose(5000));
    QCOMPARE(stalled.hasUnreadAnswer(), false);
    // A connection without a partial frame is left alone meanwhile.
    QCOMPARE(healthy.socket.state(), QAbstractSocket::ConnectedState);
    QVERIFY(healthy.exchange("register", "grace", "pw", hopper).success);
}

// All hundred connections are opened and every frame is sent before any answer is read. The server
// then holds them all at once. Each frame carries a different name and an unreadable picture, so
// the answer needs no face work. The final count shows no connection was closed after its answer.
void TestAuthServer::hundredConcurrentConnections()
{
    startServer();
    std::vector<std::unique_ptr<TestClient>> clients;
    for (int i = 0; i < 100; ++i) {
        clients.push_back(std::make_unique<TestClient>());
        QVERIFY(clients.back()->connectTo(server->port()));
    }
    for (int i = 0; i < 100; ++i)
        clients[i]->send(requestFrame("login", QStringLiteral("user%1").arg(i), "pw", "not a picture"));
    for (int i = 0; i < 100; ++i) {
        Response response;
        QVERIFY2(clients[i]->receive(&response), qPrintable(QString::number(i)));
        QCOMPARE(response.message, Messages::imageUnreadable());
    }
    QCOMPARE(server->connectionCount(), 100);
}

// The spy exists before abort() so the finished signal cannot be missed. Abort drops the socket at
// once while both requests are still queued or in progress.
void TestAuthServer::clientGoneBeforeItsAnswer()
{
    startServer();
    {
        TestClient leaving;
        QVERIFY(leaving.connectTo(server->port()));
        leaving.send(requestFrame("register", "grace", "pw", hopper)
                     + requestFrame("login", "grace", "pw", hopper2));
        QSignalSpy finished(server.get(), &AuthServer::connectionFinished);
        leaving.socket.abort();
        QVERIFY(finished.wait(5000));
    }
    // The registration was still done, and the server serves on.
    TestClient next;
    QVERIFY(next.connectTo(server->port()));
    // QTRY_COMPARE repeats the registration until it is answered with "name taken". The login
    // after it must succeed with the second capture.
    QTRY_COMPARE(next.exchange("register", "grace", "pw", hopper).message, Messages::nameTaken());
    QVERIFY(next.exchange("login", "grace", "pw", hopper2).success);
}

void TestAuthServer::auditLogLeavesSecretsOut()
{
    startServer();
    TestClient client;
    QVERIFY(client.connectTo(server->port()));
    QVERIFY(client.exchange("register", "grace", "Pa55-w0rd-secret", hopper).success);
    QVERIFY(!client.exchange("login", "grace", "Other-secret", hopper2).success);
    QVERIFY(!client.exchange("login", "mallory\nforged line", "x", hopper2).success);

    QFile log(config.auditLogFile);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = log.readAll().split('\n');
    QCOMPARE(lines.size(), 4); // three lines and the final line break
    QVERIFY(lines[0].contains("type=\"register\" user=\"grace\" outcome=success"));
    QVERIFY(lines[1].contains("reason=wrong-password"));
    QVERIFY(lines[2].contains("user=\"mallory\\u000aforged line\""));
    // Both passwords contain "secret", and the 16-byte slice is a sample of the registered
    // picture. Neither may appear on any line.
    for (const QByteArray &line : lines) {
        QVERIFY(!line.contains("secret"));
        QVERIFY(!line.contains(hopper.mid(200, 16)));
    }
}

// Provides main with a QCoreApplication, whose event loop the sockets and timers need, without a
// display. The .moc include is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestAuthServer)
#include "tst_authserver.moc"
