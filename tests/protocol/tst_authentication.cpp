// Login and Register through the main window against a loopback peer: the
// request on the wire, connecting and its failures, responses and their
// outcomes, connection events, and the command checks.

#include "clientaccess.h"
#include "dialogwatcher.h"
#include "frame.h"
#include "isolatedsettings.h"
#include "logcapture.h"
#include "loopbackpeer.h"

#include <QtTest>

#include <QAbstractButton>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

#include <unistd.h>

namespace {

const QByteArray fakeJpeg("\xff\xd8\xff\xe0 not really a picture \xff\xd9");

// A debug line as Qt's stream writes it from these items.
template <typename... Items>
QString line(const Items &...items)
{
    // Each item goes through QDebug with its default spacing, so a space follows every item and
    // QString and QByteArray items come out in double quotes while numbers and plain C strings do
    // not; for example line("头部大小:", 8, "字节") gives the three items separated by single spaces,
    // and line("a", QString("b")) gives a followed by "b" in quotes.
    QString text;
    {
        // The stream writes into text only when it is destroyed, so it lives in its own block that
        // closes before text is read.
        QDebug stream(&text);
        (stream << ... << items);
    }
    // The space QDebug puts after the last item is dropped, so expected lines match the client's
    // log lines exactly.
    if (text.endsWith(' '))
        text.chop(1);
    return text;
}

// Wraps JSON bytes in a well-formed response frame through Frame::encode, with the response magic
// and the matching length.
QByteArray reply(const QByteArray &json)
{
    return Frame::encode(Frame::responseMagic, json);
}

// Compact form, so the length in the header counts no indentation or newlines.
QByteArray reply(const QJsonObject &object)
{
    return reply(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Builds the frame by hand so a test can give any magic and any length, including ones that
// disagree with the body; magic must point to at least four bytes.
QByteArray rawReply(const char *magic, qint32 length, const QByteArray &body)
{
    QByteArray bytes(magic, 4);
    // The cast to unsigned keeps the right shifts defined for negative lengths; for example -1
    // becomes four 0xff bytes and 2^31 - 1 becomes 0x7f followed by three 0xff bytes, most
    // significant byte first.
    const quint32 value = quint32(length);
    bytes.append(char(value >> 24)).append(char(value >> 16)).append(char(value >> 8)).append(char(value));
    return bytes + body;
}

// The line the client logs each time it reads a response header: the magic as a quoted byte array,
// then the length from the header.
QString headerLine(qint32 length)
{
    return line("服务器响应: 头部=", QByteArray("RESP"), ", JSON长度=", length);
}

// The line the client logs for a parsed response, with the type, the success flag after any
// correction, and the message.
QString replyLine(const QString &type, bool success, const QString &message)
{
    return line("收到服务器响应: 类型=", type, ", 成功=", success, ", 消息=", message);
}

// The line expected in the log whenever the client turns a false success flag into true because of
// the message text.
const QString correctionLine = QString::fromUtf8("消息内容表明成功，但success标志为false，自动修正为true");

// True when every expected line occurs in lines, in this order.
bool inOrder(const QStringList &lines, const QStringList &expected)
{
    // The search for each expected line starts just after the previous match, so the same line
    // expected twice needs two occurrences; for lines {a, b, a} and expected {a, a} the matches
    // are at 0 and 2 and the result is true, and an empty expected list is always true.
    qsizetype at = 0;
    for (const QString &wanted : expected) {
        at = lines.indexOf(wanted, at);
        if (at < 0)
            return false;
        ++at;
    }
    return true;
}

// The status label after a send differs by command, English for login and Chinese for register,
// and carries the size of the whole frame.
QString sentText(const QString &command, qint64 bytes)
{
    return command == "login" ? QString("Sent %1 bytes to server, awaiting response...").arg(bytes)
                              : QString::fromUtf8("已发送 %1 字节到服务器，等待响应...").arg(bytes);
}

} // namespace

// Every fixture member is built afresh in init() and torn down in cleanup(), so each test function
// and each data row starts with a new window, peer, log and dialog record.
class TestAuthentication : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void requestOnTheWire_data();
    void requestOnTheWire();
    void connectedSocketIsReused();
    void connectionRefused_data();
    void connectionRefused();
    void writeFailure();
    void sendThatCannotFinishIsLogged();

    void responses_data();
    void responses();
    void answerArrivingWhileADialogIsOpen_data();
    void answerArrivingWhileADialogIsOpen();
    void staleBytesOfADroppedConnection();

    void remoteHostClosedChangesOnlyTheLog();
    void otherSocketErrors_data();
    void otherSocketErrors();
    void disconnection();
    void connectedSlot();

    void commandChecks_data();
    void commandChecks();

private:
    // A shown window aimed at the peer, with a face image, and nothing
    // recorded yet.
    std::unique_ptr<QuorvidClient> makeWindow();
    // Any name other than "login" selects the register button, which is how "both" and "register"
    // rows reach it.
    QPushButton *button(const QString &command);
    // Types the credentials and clicks the command's button.
    void command(const QString &name, const QString &username = "alice",
                 const QString &password = "secret");
    // The log filtered down to the client's own lines; tests compare against this rather than the
    // raw capture.
    QStringList clientLines() const;

    std::unique_ptr<IsolatedSettings> settings;
    std::unique_ptr<DialogWatcher> dialogs;
    std::unique_ptr<LogCapture> log;
    std::unique_ptr<LoopbackPeer> peer;
    // Created last in init() and destroyed first in cleanup(), since it depends on the peer's port
    // and on the log and dialog watchers being in place.
    std::unique_ptr<QuorvidClient> window;
};

void TestAuthentication::init()
{
    // Set up before the window so that the window created at the end of init() never sees state
    // left by an earlier test.
    settings = std::make_unique<IsolatedSettings>();
    dialogs = std::make_unique<DialogWatcher>();
    log = std::make_unique<LogCapture>();
    // The captured output stays quiet unless QUORVID_TEST_VERBOSE is set to a non-empty value.
    log->setQuiet(qEnvironmentVariableIsEmpty("QUORVID_TEST_VERBOSE"));
    peer = std::make_unique<LoopbackPeer>();
    // Listens on a port the system picks on loopback; makeWindow() reads that port, so listening
    // must come first.
    QVERIFY(peer->listen());
    // makeWindow() uses peer, dialogs and log, so it has to run after all three exist.
    window = makeWindow();
}

void TestAuthentication::cleanup()
{
    // The window goes first, closing its socket while the peer still exists, and the rest follow
    // in the reverse order of init().
    window.reset();
    peer.reset();
    log.reset();
    dialogs.reset();
    settings.reset();
}

std::unique_ptr<QuorvidClient> TestAuthentication::makeWindow()
{
    auto client = std::make_unique<QuorvidClient>();
    // Aims the client at the peer's port; the expected log lines show the host as 127.0.0.1.
    ClientAccess::serverPort(*client) = peer->port();
    // A face image is preset so commands pass the face check without a camera, and its fixed bytes
    // let tests find it at the end of each request frame.
    ClientAccess::faceImageData(*client) = fakeJpeg;
    client->show();
    // A window that is not exposed only warns, so the test still runs on platforms that never
    // report exposure.
    if (!QTest::qWaitForWindowExposed(client.get()))
        qWarning("window not exposed");
    // Without a camera the start-up warns; that is not what is tested here.
    dialogs->clear();
    // Both records are cleared after start-up so each test sees only what its own actions produce.
    log->clear();
    return client;
}

QPushButton *TestAuthentication::button(const QString &command)
{
    Ui::QuorvidClientClass &ui = ClientAccess::ui(*window);
    return command == "login" ? ui.loginButton : ui.registerButton;
}

void TestAuthentication::command(const QString &name, const QString &username,
                                 const QString &password)
{
    // The fields are filled before the click because the click handler reads them; the checks that
    // follow a command run without waiting, so the handler does its checks and its send within the
    // click.
    Ui::QuorvidClientClass &ui = ClientAccess::ui(*window);
    ui.usernameEdit->setText(username);
    ui.passwordEdit->setText(password);
    QTest::mouseClick(button(name), Qt::LeftButton);
}

QStringList TestAuthentication::clientLines() const
{
    // Qt's own categorised lines (multimedia, platform) are not the client's.
    QStringList lines = log->lines();
    // Lines starting with "qt." and the one platform plugin message are removed so exact
    // comparisons of the client's log do not depend on the platform.
    lines.removeIf([](const QString &text) {
        return text.startsWith("qt.")
               || text == QLatin1String("This plugin does not support propagateSizeHints()");
    });
    return lines;
}

// --- sending ---------------------------------------------------------------

void TestAuthentication::requestOnTheWire_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("typedUser");
    QTest::addColumn<QString>("typedPassword");
    QTest::addColumn<QByteArray>("jsonUser");     // as escaped on the wire
    QTest::addColumn<QByteArray>("jsonPassword"); // as escaped on the wire

    QTest::newRow("login") << "login" << "alice" << "secret" << QByteArray("alice") << QByteArray("secret");
    QTest::newRow("register") << "register" << "bob" << "pw" << QByteArray("bob") << QByteArray("pw");
    // The username is trimmed before sending but the password is not, which is why jsonUser lacks
    // the spaces and jsonPassword keeps them; non-ASCII text is expected as raw UTF-8 in the JSON.
    QTest::newRow("non-ASCII, trimmed user") << "login" << QString::fromUtf8("  张三  ")
                                             << QString::fromUtf8(" 密码 ") << QByteArray("张三")
                                             << QByteArray(" 密码 ");
    // On screen the user is a"b\c and the password holds a tab; on the wire the quote, the
    // backslash and the tab appear JSON-escaped.
    QTest::newRow("escaping") << "register" << "a\"b\\c" << "tab\there" << QByteArray("a\\\"b\\\\c")
                              << QByteArray("tab\\there");
}

void TestAuthentication::requestOnTheWire()
{
    QFETCH(QString, command);
    QFETCH(QString, typedUser);
    QFETCH(QString, typedPassword);
    QFETCH(QByteArray, jsonUser);
    QFETCH(QByteArray, jsonPassword);

    // this-> is needed because the fetched QString named command hides the member function of the
    // same name.
    this->command(command, typedUser, typedPassword);
    QByteArray frame;
    QVERIFY(peer->takeRequest(&frame));

    // The expected body is QJsonDocument's indented output: keys in sorted order, four spaces of
    // indent and a closing newline, so any change in formatting or key set changes the length in
    // the header too.
    const QByteArray json = "{\n    \"face_data_size\": " + QByteArray::number(fakeJpeg.size())
                            + ",\n    \"password\": \"" + jsonPassword + "\",\n    \"type\": \""
                            + command.toLatin1() + "\",\n    \"username\": \"" + jsonUser
                            + "\"\n}\n";
    // The header is the four request magic bytes in hex followed by the JSON length as eight hex
    // digits, most significant first; a JSON body of 100 bytes, for example, ends the header in
    // 00000064.
    const QByteArray headerHex = "46414345" + QByteArray::number(json.size(), 16).rightJustified(8, '0');
    QCOMPARE(frame.left(8).toHex(), headerHex);
    QCOMPARE(frame.mid(8, json.size()), json);
    QCOMPARE(frame.mid(8 + json.size()), fakeJpeg);

    // The whole frame: 8 header bytes, then the JSON, then the image.
    const qint64 total = frame.size();
    const QStringList expected = {
        line(command == "login" ? "准备发送登录请求到" : "准备发送注册请求到", QString("127.0.0.1"), ":",
             peer->port()),
        line("尝试连接到服务器..."),
        line("已连接到服务器"),
        line("头部内容:", headerHex),
        line("头部十六进制:", headerHex),
        line("头部大小:", 8, "字节"),
        line("JSON大小:", json.size(), "字节"),
        line("人脸数据大小:", fakeJpeg.size(), "字节"),
        line("总数据包大小:", total, "字节"),
        line("已发送", total, "字节到服务器，等待响应..."),
    };
    // Also shows that a send that went out whole logs no time-out.
    QCOMPARE(clientLines().join(u'\n'), expected.join(u'\n'));
    QCOMPARE(ClientAccess::ui(*window).statusLabel->text(), sentText(command, total));
    // Only the button of the command that was sent stays off while its answer is awaited; the
    // other command remains available.
    QVERIFY(!button(command)->isEnabled());
    QVERIFY(button(command == "login" ? "register" : "login")->isEnabled());
    QCOMPARE(dialogs->count(), 0);
}

void TestAuthentication::connectedSocketIsReused()
{
    // The first command makes the connection; the second must find the socket already connected.
    command("login");
    QByteArray frame;
    QVERIFY(peer->takeRequest(&frame));
    // Cleared so the lines checked below belong to the second command only.
    log->clear();

    command("register", "bob", "pw");
    QVERIFY(peer->takeRequest(&frame));
    // One accepted connection proves the socket was reused rather than reopened.
    QCOMPARE(peer->connectionCount(), 1);
    const QStringList lines = clientLines();
    QCOMPARE(lines.first(), line("准备发送注册请求到", QString("127.0.0.1"), ":", peer->port()));
    QVERIFY(!lines.contains(line("尝试连接到服务器...")));
    QVERIFY(!lines.contains(line("已连接到服务器")));
    QCOMPARE(lines.last(), line("已发送", frame.size(), "字节到服务器，等待响应..."));
    QCOMPARE(ClientAccess::ui(*window).statusLabel->text(), sentText("register", frame.size()));
}

void TestAuthentication::connectionRefused_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("title");

    QTest::newRow("login") << "login" << QString::fromUtf8("连接失败:") << QString::fromUtf8("连接错误");
    QTest::newRow("register") << "register" << "Failed to connect to server: " << "Connection Error";
}

void TestAuthentication::connectionRefused()
{
    QFETCH(QString, command);
    QFETCH(QString, prefix);
    QFETCH(QString, title);

    // A port that nobody listens on any more.
    quint16 closedPort = 0;
    {
        // The server holds a free port while listening and releases it when destroyed at the end
        // of this block, leaving a port where connecting is refused.
        QTcpServer gone;
        QVERIFY(gone.listen(QHostAddress::LocalHost));
        closedPort = gone.serverPort();
    }
    ClientAccess::serverPort(*window) = closedPort;

    // Stays -1 unless a message box is shown; the handler records how many client lines existed at
    // that moment.
    qsizetype linesWhenShown = -1;
    connect(dialogs.get(), &DialogWatcher::messageBoxShown, this,
            [&] { linesWhenShown = clientLines().size(); });
    this->command(command);

    // Read from the client's own socket, so the expected texts use whatever wording the platform
    // gives for the refusal.
    const QString error = ClientAccess::tcpSocket(*window)->errorString();
    QVERIFY(!error.isEmpty());
    QCOMPARE(dialogs->count(), 1);
    // describe() renders a record as icon, title and text separated by bars, as the data rows
    // spell out.
    QCOMPARE(describe(dialogs->records().first()), "critical|" + title + '|' + prefix + error);
    QCOMPARE(dialogs->records().first().buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(dialogs->records().first().parent.data(), static_cast<QWidget *>(window.get()));
    QCOMPARE(ClientAccess::ui(*window).statusLabel->text(), prefix + error);
    QVERIFY(button("login")->isEnabled());
    QVERIFY(button("register")->isEnabled());

    // The failure is logged once the box has been closed.
    const QStringList lines = clientLines();
    const qsizetype failureAt = lines.indexOf(line("连接失败:", error));
    QVERIFY(failureAt >= 0);
    // A failure line at or after the count taken when the box appeared shows it was logged only
    // after the box, not before.
    QVERIFY(failureAt >= linesWhenShown);
    QVERIFY(!lines.contains(line("已连接到服务器")));
}

void TestAuthentication::writeFailure()
{
    // A connected socket that was opened for reading only: write() fails.
    QTcpSocket other;
    // The second socket supplies a real connected descriptor; the peer sees it as an ordinary
    // connection.
    other.connectToHost(QHostAddress::LocalHost, peer->port());
    QVERIFY(other.waitForConnected(5000));
    // A duplicate is handed over so the client socket owns its own descriptor; the local socket
    // closes the original when it goes out of scope.
    const int descriptor = ::dup(int(other.socketDescriptor()));
    QVERIFY(descriptor >= 0);
    QTcpSocket *socket = ClientAccess::tcpSocket(*window);
    // Adopting it as already connected makes the client skip connecting, and the read-only mode
    // makes its write fail.
    QVERIFY(socket->setSocketDescriptor(descriptor, QAbstractSocket::ConnectedState,
                                        QIODevice::ReadOnly));

    command("login");

    const QString error = socket->errorString();
    // The failure shows in the status label in English with the socket's own error text, without
    // any dialog.
    QCOMPARE(ClientAccess::ui(*window).statusLabel->text(), "Failed to send data: " + error);
    const QStringList lines = clientLines();
    QVERIFY(lines.contains(line("发送数据失败:", error)));
    QVERIFY(!lines.contains(line("尝试连接到服务器...")));
    QVERIFY(button("login")->isEnabled());
    QCOMPARE(dialogs->count(), 0);
}

void TestAuthentication::sendThatCannotFinishIsLogged()
{
    // The peer runs on this thread and cannot read while the client waits,
    // and its receive buffer is small, so a frame far beyond the socket
    // buffers stays partly unwritten.
    QVERIFY(peer->limitReceiveBuffer(64 * 1024));
    // A 16 MiB image makes the frame far larger than the socket buffers can hold at once.
    ClientAccess::faceImageData(*window) = QByteArray(16 * 1024 * 1024, 'x');
    command("login");

    QTcpSocket *socket = ClientAccess::tcpSocket(*window);
    // Bytes still queued after the command returns show the send did not complete within the
    // client's wait.
    QVERIFY(socket->bytesToWrite() > 0);
    // The socket reports the time-out as an error of its own, which the
    // error handler shows and which gives both buttons back.
    const QString error = socket->errorString();
    // The time-out is recorded on the socket as SocketTimeoutError, which is what drives the error
    // handler.
    QCOMPARE(socket->error(), QAbstractSocket::SocketTimeoutError);
    const QStringList lines = clientLines();
    // The expected size is rebuilt from Frame::requestJson with the same username, password and
    // image size the command used, plus the 8-byte header and the image.
    const qint64 total = 8 + Frame::requestJson("login", "alice", "secret", 16 * 1024 * 1024).size()
                         + 16 * 1024 * 1024;
    // The last three lines must be, in order, the sent line, the network error, and the line about
    // the send timing out.
    QCOMPARE(lines.mid(lines.size() - 3),
             (QStringList{line("已发送", total, "字节到服务器，等待响应..."), line("网络错误:", error),
                          line("发送数据超时，服务器可能没有收到完整数据")}));
    QCOMPARE(ClientAccess::ui(*window).statusLabel->text(), QString::fromUtf8("网络错误: ") + error);
    QCOMPARE(dialogs->count(), 0);

    // Let the rest go out, so the window closes a socket with nothing queued.
    QTRY_COMPARE_WITH_TIMEOUT(socket->bytesToWrite(), qint64(0), 30000);
}

// --- responses -------------------------------------------------------------

void TestAuthentication::responses_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("response");
    // Each listed size is sent and waited for on its own, then the rest follows; an empty list
    // sends the whole response at once.
    QTest::addColumn<QList<int>>("pieces"); // sizes of the reads before the rest
    // A null QString means the label must keep its earlier text, which differs from an empty
    // string.
    QTest::addColumn<QString>("status");    // null: unchanged
    QTest::addColumn<QStringList>("dialogs");
    QTest::addColumn<bool>("loginEnabled");
    QTest::addColumn<bool>("registerEnabled");
    QTest::addColumn<QStringList>("lines"); // in this order, among others
    QTest::addColumn<bool>("corrected");
    // What must remain in the client's receive buffer after the response has been handled.
    QTest::addColumn<QByteArray>("bufferAfter");

    // A success value that is undefined leaves the key out, which gives the "missing" row.
    const auto object = [](const char *type, const QJsonValue &success, const QString &message) {
        QJsonObject json{{"type", type}, {"message", message}};
        if (!success.isUndefined())
            json["success"] = success;
        return json;
    };
    // The expected dialog record for a handled answer: icon, title, and a fixed text with the
    // server's message on its own line.
    const auto outcome = [](const QString &type, bool success, const QString &message) {
        if (type == "login") {
            return success ? QString::fromUtf8("information|登录成功|您已通过人脸认证登录成功啦.\n") + message
                           : QString::fromUtf8("warning|登录失败|登录失败\n") + message;
        }
        return success ? QString::fromUtf8("information|注册成功|您已成功注册\n") + message
                       : QString::fromUtf8("warning|注册失败啦|注册失败啦\n") + message;
    };
    const auto status = [](const QString &type, bool success, const QString &message) {
        if (type == "login")
            return QString::fromUtf8(success ? "登录成功: " : "登录失败: ") + message;
        return QString::fromUtf8(success ? "注册成功: " : "注册失败: ") + message;
    };
    // Null on purpose: responses() treats a null status as unchanged.
    const QString unchanged;

    // One reply per outcome of the table, read whole.
    for (const char *type : {"login", "register"}) {
        for (bool success : {true, false}) {
            const QString message = success ? "Welcome" : "Face does not match";
            const QByteArray json = QJsonDocument(object(type, success, message)).toJson(QJsonDocument::Compact);
            // The answered command's button comes back and the other stays off, since responses()
            // turns both off before replying.
            QTest::addRow("%s %s", type, success ? "success" : "failure")
                << type << reply(json) << QList<int>() << status(type, success, message)
                << QStringList{outcome(type, success, message)}
                << (QString(type) == "login") << (QString(type) == "register")
                << QStringList{headerLine(json.size()), line("原始JSON数据:", QString::fromUtf8(json)),
                               replyLine(type, success, message)}
                << false << QByteArray();
        }
    }

    {
        // The first read of 3 bytes is shorter than the header; after 5 more the header is whole
        // but the body is not, with 8 of frame.size() bytes; the last read completes it, and the
        // header is logged again on each read that gets past 8 bytes.
        const QByteArray frame = reply(object("login", true, "in pieces"));
        QTest::newRow("pieces of 3, 5 and the rest")
            << "login" << frame << QList<int>{3, 5} << status("login", true, "in pieces")
            << QStringList{outcome("login", true, "in pieces")} << true << false
            << QStringList{line("接收到的数据不完整，只有", 3, "字节，至少需要8字节"),
                           headerLine(frame.size() - 8),
                           line("数据不完整: 接收了", 8, "字节，需要", frame.size(), "字节"),
                           headerLine(frame.size() - 8), replyLine("login", true, "in pieces")}
            << false << QByteArray();
    }

    // A wrong magic logs only: no dialog, the status stays, both buttons come back and the buffer
    // is emptied.
    QTest::newRow("wrong magic") << "login" << rawReply("RESX", 2, "{}") << QList<int>() << unchanged
                                 << QStringList() << true << true
                                 << QStringList{line("无效的响应头部:", QByteArray("RESX"))} << false
                                 << QByteArray();
    // A zero length gives empty JSON, which is logged as invalid with both buttons re-enabled.
    QTest::newRow("L = 0") << "login" << rawReply("RESP", 0, QByteArray()) << QList<int>() << unchanged
                           << QStringList() << true << true
                           << QStringList{headerLine(0), line("原始JSON数据:", QString()),
                                          line("无效的JSON数据")}
                           << false << QByteArray();
    // Valid JSON that is not an object is rejected the same way as invalid JSON.
    QTest::newRow("JSON array") << "register" << reply(QByteArray("[1]")) << QList<int>() << unchanged
                                << QStringList() << true << true
                                << QStringList{headerLine(3), line("无效的JSON数据")} << false << QByteArray();
    {
        const QByteArray json = R"({"type":"login","success":true,"message":"negative"})";
        // With a length of -1 the row expects the whole body after the header to be taken as the
        // JSON and handled like a normal answer.
        QTest::newRow("negative L") << "login" << rawReply("RESP", -1, json) << QList<int>()
                                    << status("login", true, "negative")
                                    << QStringList{outcome("login", true, "negative")} << true << false
                                    << QStringList{headerLine(-1), line("原始JSON数据:", QString::fromUtf8(json)),
                                                   replyLine("login", true, "negative")}
                                    << false << QByteArray();
    }
    {
        // The needed size, 2147483647 + 8 = 2147483655, exceeds 32 bits, so it is written as
        // qint64; nothing completes, both buttons stay off and every byte stays buffered.
        const QByteArray bytes = rawReply("RESP", std::numeric_limits<qint32>::max(), "{\"type\":");
        QTest::newRow("L = 2^31 - 1") << "login" << bytes << QList<int>() << unchanged << QStringList()
                                      << false << false
                                      << QStringList{headerLine(std::numeric_limits<qint32>::max()),
                                                     line("数据不完整: 接收了", bytes.size(), "字节，需要",
                                                          qint64(2147483655), "字节")}
                                      << false << bytes;
    }
    {
        const QByteArray first = reply(object("login", true, "first"));
        const QByteArray second = reply(object("register", false, "second"));
        // "both" sends login then register; the two frames arrive in one read, both dialogs show
        // in order, and the status comes from the second.
        QTest::newRow("two answers in one read")
            << "both" << first + second << QList<int>() << status("register", false, "second")
            << QStringList{outcome("login", true, "first"), outcome("register", false, "second")} << true
            << true << QStringList{replyLine("login", true, "first"), replyLine("register", false, "second")}
            << false << QByteArray();
    }
    // Trailing bytes after a complete frame are not kept: the buffer is expected empty.
    QTest::newRow("frame followed by junk")
        << "login" << reply(object("login", false, "junk behind")) + "junk\r\n" << QList<int>()
        << status("login", false, "junk behind") << QStringList{outcome("login", false, "junk behind")}
        << true << false << QStringList{replyLine("login", false, "junk behind")} << false << QByteArray();

    // The success flag in its forms.
    const QList<std::pair<const char *, QJsonValue>> flags = {
        {"\"TRUE\"", QJsonValue("TRUE")}, {"\"Yes\"", QJsonValue("Yes")}, {"\"yes \"", QJsonValue("yes ")},
        {"\"on\"", QJsonValue("on")},     {"\"1\"", QJsonValue("1")},     {"\"false\"", QJsonValue("false")},
        {"0", QJsonValue(0)},             {"2", QJsonValue(2)},           {"0.5", QJsonValue(0.5)},
        {"null", QJsonValue(QJsonValue::Null)}, {"missing", QJsonValue(QJsonValue::Undefined)},
    };
    for (const auto &[name, value] : flags) {
        // Only the strings "TRUE", "Yes" and "1" and the number 2 count as success; for example
        // "yes " with its trailing space, "on", 0.5, null and a missing flag all count as failure.
        const bool expected = QByteArray(name) == "\"TRUE\"" || QByteArray(name) == "\"Yes\""
                              || QByteArray(name) == "\"1\"" || QByteArray(name) == "2";
        QTest::addRow("success %s", name)
            << "login" << reply(object("login", value, "m")) << QList<int>() << status("login", expected, "m")
            << QStringList{outcome("login", expected, "m")} << true << false
            << QStringList{replyLine("login", expected, "m")} << false << QByteArray();
    }

    // The correction, and failures that only look like success.
    const QList<std::pair<const char *, bool>> corrections = {
        {"Registration Successful", true},
        {"login successful!", true},
        {"Login unsuccessful", false},
        {"Registration was not successful", false},
        {"Unsuccessful attempt", false},
    };
    // Register answers with success false; the message alone decides whether the flag is
    // corrected, and the corrected rows also expect the correction line in the log.
    for (const auto &[message, corrected] : corrections) {
        QTest::addRow("message \"%s\"", message)
            << "register" << reply(object("register", false, message)) << QList<int>()
            << status("register", corrected, message) << QStringList{outcome("register", corrected, message)}
            << false << true << QStringList{replyLine("register", corrected, message)} << corrected
            << QByteArray();
    }

    // The type is compared case-sensitively: "Login" is unknown, so there is no dialog, the status
    // names the type and both buttons come back.
    QTest::newRow("type Login") << "login" << reply(object("Login", true, "x")) << QList<int>()
                                << QString::fromUtf8("未知的响应类型: Login") << QStringList() << true << true
                                << QStringList{replyLine("Login", true, "x"), line("未知的响应类型:", QString("Login"))}
                                << false << QByteArray();
    // A missing type reads as empty and is handled as an unknown type.
    QTest::newRow("type missing") << "register" << reply(QByteArray(R"({"success":true,"message":"x"})"))
                                  << QList<int>() << QString::fromUtf8("未知的响应类型: ") << QStringList()
                                  << true << true << QStringList{line("未知的响应类型:", QString())} << false
                                  << QByteArray();
    // With an empty message the dialog text ends in the newline that would precede it.
    QTest::newRow("empty message") << "login" << reply(object("login", true, QString())) << QList<int>()
                                   << QString::fromUtf8("登录成功: ")
                                   << QStringList{QString::fromUtf8("information|登录成功|您已通过人脸认证登录成功啦.\n")}
                                   << true << false << QStringList{replyLine("login", true, QString())} << false
                                   << QByteArray();
    {
        // Markup in the message must reach the dialog and status unrendered; responses() checks
        // the text format of both.
        const QString html = "<b>bold</b> <img src=\"file:///x.png\"> <a href=\"http://x\">link</a>";
        QTest::newRow("HTML in the message")
            << "login" << reply(object("login", false, html)) << QList<int>() << status("login", false, html)
            << QStringList{outcome("login", false, html)} << true << false
            << QStringList{replyLine("login", false, html)} << false << QByteArray();
        QTest::newRow("HTML in the type")
            << "login" << reply(object("<i>login</i>", true, "x")) << QList<int>()
            << QString::fromUtf8("未知的响应类型: <i>login</i>") << QStringList() << true << true
            << QStringList{line("未知的响应类型:", QString("<i>login</i>"))} << false << QByteArray();
    }
}

void TestAuthentication::responses()
{
    QFETCH(QString, command);
    QFETCH(QByteArray, response);
    QFETCH(QList<int>, pieces);
    QFETCH(QString, status);
    QFETCH(QStringList, dialogs);
    QFETCH(bool, loginEnabled);
    QFETCH(bool, registerEnabled);
    QFETCH(QStringList, lines);
    QFETCH(bool, corrected);
    QFETCH(QByteArray, bufferAfter);

    // Requests in flight; both buttons off, so each one that comes back shows.
    QByteArray request;
    // Requests go out in the order login then register, and each is taken off the peer so the next
    // one is read cleanly.
    for (const QString &name : {QString("login"), QString("register")}) {
        if (command == name || command == "both") {
            this->command(name);
            QVERIFY(peer->takeRequest(&request));
        }
    }
    Ui::QuorvidClientClass &ui = ClientAccess::ui(*window);
    // Both buttons start off, so the buttons that come back show which answers were handled.
    ui.loginButton->setEnabled(false);
    ui.registerButton->setEnabled(false);
    const QString statusBefore = ui.statusLabel->text();
    log->clear();

    // A live reference, so the waits below see the buffer as the client fills it.
    QByteArray &buffer = ClientAccess::receiveBuffer(*window);
    qsizetype sent = 0;
    // Each piece is waited for until the buffer holds exactly the bytes sent so far, which makes
    // each piece a separate read; a piece that completed a frame would clear the buffer and fail
    // this wait.
    for (int piece : pieces) {
        peer->send(response.mid(sent, piece));
        sent += piece;
        QTRY_COMPARE(buffer.size(), sent);
    }
    peer->send(response.mid(sent));

    // The log is printed on failure so a mismatched order is visible.
    QTRY_VERIFY2(inOrder(clientLines(), lines), qPrintable(clientLines().join('\n')));
    QTRY_COMPARE(this->dialogs->count(), int(dialogs.size()));

    QStringList shown;
    for (const DialogWatcher::Record &record : this->dialogs->records()) {
        shown.append(describe(record));
        // Server text is never rendered as markup.
        QCOMPARE(record.textFormat, Qt::PlainText);
        QCOMPARE(record.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(record.parent.data(), static_cast<QWidget *>(window.get()));
    }
    QCOMPARE(shown, dialogs);
    QCOMPARE(ui.statusLabel->text(), status.isNull() ? statusBefore : status);
    if (!status.isNull())
        QCOMPARE(ui.statusLabel->textFormat(), Qt::PlainText);
    QCOMPARE(ui.loginButton->isEnabled(), loginEnabled);
    QCOMPARE(ui.registerButton->isEnabled(), registerEnabled);
    QCOMPARE(clientLines().contains(correctionLine), corrected);
    if (corrected)
        QVERIFY(inOrder(clientLines(), {correctionLine, lines.last()}));
    QCOMPARE(buffer, bufferAfter);
}

void TestAuthentication::answerArrivingWhileADialogIsOpen_data()
{
    QTest::addColumn<int>("duringDialog"); // bytes of the second answer sent while the first box is open

    // The full size of the second answer, used as the row where all of it arrives during the first
    // box.
    const int secondSize = int(reply(QJsonObject{{"type", "register"}, {"success", true}, {"message", "second"}}).size());
    QTest::newRow("whole") << secondSize;
    // 5 bytes stop inside the 8-byte header; 12 bytes give the header and the first 4 bytes of
    // JSON.
    QTest::newRow("within the header") << 5;
    QTest::newRow("header and some text") << 12;
}

void TestAuthentication::answerArrivingWhileADialogIsOpen()
{
    QFETCH(int, duringDialog);

    const QByteArray first = reply(QJsonObject{{"type", "login"}, {"success", true}, {"message", "first"}});
    const QByteArray second = reply(QJsonObject{{"type", "register"}, {"success", true}, {"message", "second"}});

    QByteArray request;
    command("login");
    QVERIFY(peer->takeRequest(&request));
    command("register", "bob", "pw");
    QVERIFY(peer->takeRequest(&request));
    QVERIFY(!button("login")->isEnabled());
    QVERIFY(!button("register")->isEnabled());

    // The first box stays open until the start of the second answer has
    // reached the client's socket; every other box is answered at once.
    QTcpSocket *socket = ClientAccess::tcpSocket(*window);
    bool arrived = false;
    // Boxes are no longer answered automatically; the hook below answers each one.
    dialogs->setAutoAnswer(false);
    dialogs->setMessageBoxHook([&](QMessageBox *box) {
        // The count already includes the box being shown, so 1 means the first box.
        const bool firstBox = dialogs->count() == 1;
        // The timer is tied to the box and fires once its event loop runs, so the bytes are sent
        // and awaited while the first box is still open, then OK is clicked.
        QTimer::singleShot(0, box, [&, box, firstBox] {
            if (firstBox) {
                peer->send(second.left(duringDialog));
                arrived = QTest::qWaitFor([&] { return socket->bytesAvailable() >= duringDialog; });
            }
            box->button(QMessageBox::Ok)->click();
        });
    });

    peer->send(first);
    // When the whole second answer came during the first box, both boxes follow without more
    // sending; otherwise only the first has shown so far.
    QTRY_COMPARE(dialogs->count(), duringDialog == second.size() ? 2 : 1);
    QVERIFY(arrived);
    if (duringDialog < second.size()) {
        // The partial answer must be waiting in the buffer, neither lost nor handled early.
        QTRY_COMPARE(ClientAccess::receiveBuffer(*window), second.left(duringDialog));
        peer->send(second.mid(duringDialog));
        QTRY_COMPARE(dialogs->count(), 2);
    }

    QCOMPARE(describe(dialogs->records().at(0)),
             QString::fromUtf8("information|登录成功|您已通过人脸认证登录成功啦.\nfirst"));
    QCOMPARE(describe(dialogs->records().at(1)), QString::fromUtf8("information|注册成功|您已成功注册\nsecond"));
    QCOMPARE(ClientAccess::ui(*window).statusLabel->text(), QString::fromUtf8("注册成功: second"));
    QVERIFY(button("login")->isEnabled());
    QVERIFY(button("register")->isEnabled());
    QVERIFY(ClientAccess::receiveBuffer(*window).isEmpty());
    // Each answer logged exactly once shows none was handled twice.
    QCOMPARE(clientLines().count(replyLine("login", true, "first")), qsizetype(1));
    QCOMPARE(clientLines().count(replyLine("register", true, "second")), qsizetype(1));
}

void TestAuthentication::staleBytesOfADroppedConnection()
{
    QByteArray request;
    command("login");
    QVERIFY(peer->takeRequest(&request));

    // Half an answer, then the server goes away.
    const QByteArray stale = reply(QJsonObject{{"type", "login"}, {"success", false}, {"message", "stale"}});
    // 12 bytes leave the answer incomplete, so it sits in the buffer when the connection drops.
    peer->send(stale.left(12));
    QTRY_COMPARE(ClientAccess::receiveBuffer(*window).size(), qsizetype(12));
    peer->last()->disconnectFromHost();
    QTRY_COMPARE(ClientAccess::ui(*window).statusLabel->text(), QString::fromUtf8("与服务器连接断开"));
    // The stale bytes outlive the disconnection; it is the next connection that clears them.
    QCOMPARE(ClientAccess::receiveBuffer(*window), stale.left(12));
    QVERIFY(button("login")->isEnabled());

    // The next request connects anew and its answer is read on its own.
    command("login");
    QVERIFY(peer->takeRequest(&request));
    // A second accepted connection shows the client connected anew.
    QCOMPARE(peer->connectionCount(), 2);
    peer->send(reply(QJsonObject{{"type", "login"}, {"success", true}, {"message", "fresh"}}));
    QTRY_COMPARE(dialogs->count(), 1);
    QCOMPARE(describe(dialogs->records().first()),
             QString::fromUtf8("information|登录成功|您已通过人脸认证登录成功啦.\nfresh"));
    QCOMPARE(ClientAccess::ui(*window).statusLabel->text(), QString::fromUtf8("登录成功: fresh"));
    // The fresh answer was read without the stale bytes in front of it.
    QVERIFY(ClientAccess::receiveBuffer(*window).isEmpty());
}

// --- connection events -----------------------------------------------------

void TestAuthentication::remoteHostClosedChangesOnlyTheLog()
{
    Ui::QuorvidClientClass &ui = ClientAccess::ui(*window);
    ui.statusLabel->setText("before");
    ui.loginButton->setEnabled(false);
    ui.registerButton->setEnabled(false);
    // A non-empty buffer shows the slot leaves received bytes alone for this error.
    ClientAccess::receiveBuffer(*window) = "RESP";

    // Calls the slot by name, directly, so it has finished when invokeMethod returns.
    QVERIFY(QMetaObject::invokeMethod(window.get(), "onSocketError", Qt::DirectConnection,
                                      Q_ARG(QAbstractSocket::SocketError,
                                            QAbstractSocket::RemoteHostClosedError)));

    QCOMPARE(clientLines(), QStringList{line("远程主机关闭连接")});
    QCOMPARE(ui.statusLabel->text(), QString("before"));
    QVERIFY(!ui.loginButton->isEnabled());
    QVERIFY(!ui.registerButton->isEnabled());
    QCOMPARE(ClientAccess::receiveBuffer(*window), QByteArray("RESP"));
}

void TestAuthentication::otherSocketErrors_data()
{
    QTest::addColumn<QAbstractSocket::SocketError>("error");
    QTest::addColumn<QString>("disabled");

    QTest::newRow("refused, login waiting") << QAbstractSocket::ConnectionRefusedError << "login";
    QTest::newRow("time-out, register waiting") << QAbstractSocket::SocketTimeoutError << "register";
    QTest::newRow("network, both waiting") << QAbstractSocket::NetworkError << "both";
}

void TestAuthentication::otherSocketErrors()
{
    QFETCH(QAbstractSocket::SocketError, error);
    QFETCH(QString, disabled);

    Ui::QuorvidClientClass &ui = ClientAccess::ui(*window);
    // Each row turns off the buttons its waiting command would have; "both" turns both off.
    ui.loginButton->setEnabled(disabled == "register");
    ui.registerButton->setEnabled(disabled == "login");
    ClientAccess::receiveBuffer(*window) = "RESP";

    QVERIFY(QMetaObject::invokeMethod(window.get(), "onSocketError", Qt::DirectConnection,
                                      Q_ARG(QAbstractSocket::SocketError, error)));

    // The text comes from the idle socket as it stands, since calling the slot directly sets no
    // error on it.
    const QString text = ClientAccess::tcpSocket(*window)->errorString();
    QCOMPARE(ui.statusLabel->text(), QString::fromUtf8("网络错误: ") + text);
    QCOMPARE(clientLines(), QStringList{line("网络错误:", text)});
    QVERIFY(ui.loginButton->isEnabled());
    QVERIFY(ui.registerButton->isEnabled());
    // Unlike a new connection, these errors leave the receive buffer as it was.
    QCOMPARE(ClientAccess::receiveBuffer(*window), QByteArray("RESP"));
    QCOMPARE(dialogs->count(), 0);
}

void TestAuthentication::disconnection()
{
    QByteArray request;
    command("login");
    QVERIFY(peer->takeRequest(&request));
    log->clear();

    // The peer closing its side is what the client must notice and report.
    peer->last()->disconnectFromHost();
    QTRY_VERIFY(button("login")->isEnabled());
    QVERIFY(button("register")->isEnabled());
    QCOMPARE(ClientAccess::ui(*window).statusLabel->text(), QString::fromUtf8("与服务器连接断开"));
    // The peer's close comes as RemoteHostClosedError first: log only.
    QCOMPARE(clientLines(), (QStringList{line("远程主机关闭连接"), line("与服务器连接断开")}));
    QCOMPARE(dialogs->count(), 0);
}

void TestAuthentication::connectedSlot()
{
    Ui::QuorvidClientClass &ui = ClientAccess::ui(*window);
    ui.loginButton->setEnabled(false);
    // Any non-empty content will do; the slot must empty it.
    ClientAccess::receiveBuffer(*window) = "RESP\0\0";

    QVERIFY(QMetaObject::invokeMethod(window.get(), "onSocketConnected", Qt::DirectConnection));

    QCOMPARE(ui.statusLabel->text(), QString::fromUtf8("已连接到服务器"));
    QVERIFY(clientLines().isEmpty());
    // Connecting changes the status only; the buttons keep their states.
    QVERIFY(!ui.loginButton->isEnabled());
    QVERIFY(ui.registerButton->isEnabled());
    // A new connection starts with nothing left from an earlier one.
    QVERIFY(ClientAccess::receiveBuffer(*window).isEmpty());
}

// --- commands --------------------------------------------------------------

void TestAuthentication::commandChecks_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("face");
    QTest::addColumn<QString>("dialog"); // empty: the request goes out
    QTest::addColumn<QString>("sentUser");
    QTest::addColumn<QString>("sentPassword");

    const QString inputError = QString::fromUtf8("warning|输入错误|用户名和密码不能为空");
    // A username of spaces counts as empty after trimming, while the password in the later rows is
    // never trimmed.
    QTest::newRow("user of spaces") << "login" << "   " << "pw" << true << inputError << "" << "";
    QTest::newRow("empty password") << "register" << "bob" << "" << true << inputError << "" << "";
    // With empty fields and no face, only the input error shows, so the field check comes before
    // the face check.
    QTest::newRow("both empty, no face") << "login" << "" << "" << false << inputError << "" << "";
    QTest::newRow("no face, login") << "login" << "bob" << "pw" << false
                                    << QString::fromUtf8("warning|需要人脸图像|请在登录前拍照") << "" << "";
    QTest::newRow("no face, register") << "register" << "bob" << "pw" << false
                                       << QString::fromUtf8("warning|需要人脸图像|请在注册前拍照") << "" << "";
    // Spaces alone are a valid password and go out unchanged.
    QTest::newRow("password of spaces is sent") << "login" << "bob" << "   " << true << "" << "bob" << "   ";
    QTest::newRow("user is trimmed") << "register" << " \t bob  " << " pw " << true << "" << "bob" << " pw ";
}

void TestAuthentication::commandChecks()
{
    QFETCH(QString, command);
    QFETCH(QString, username);
    QFETCH(QString, password);
    QFETCH(bool, face);
    QFETCH(QString, dialog);
    QFETCH(QString, sentUser);
    QFETCH(QString, sentPassword);

    // Without face data the command must stop at the face check.
    if (!face)
        ClientAccess::faceImageData(*window).clear();
    Ui::QuorvidClientClass &ui = ClientAccess::ui(*window);
    const QString statusBefore = ui.statusLabel->text();

    this->command(command, username, password);

    // A rejected command shows one box and changes nothing else: no status, no log line, no
    // connection attempt.
    if (!dialog.isEmpty()) {
        QCOMPARE(dialogs->count(), 1);
        QCOMPARE(describe(dialogs->records().first()), dialog);
        QCOMPARE(dialogs->records().first().parent.data(), static_cast<QWidget *>(window.get()));
        QCOMPARE(dialogs->records().first().buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(ui.statusLabel->text(), statusBefore);
        QVERIFY(ui.loginButton->isEnabled());
        QVERIFY(ui.registerButton->isEnabled());
        QCOMPARE(ClientAccess::tcpSocket(*window)->state(), QAbstractSocket::UnconnectedState);
        QVERIFY(clientLines().isEmpty());
        return;
    }

    QByteArray frame;
    QVERIFY(peer->takeRequest(&frame));
    QCOMPARE(dialogs->count(), 0);
    // Frame::examine separates the JSON from the header so its fields can be checked one by one.
    const QJsonObject json = QJsonDocument::fromJson(Frame::examine(frame, Frame::requestMagic).json).object();
    QCOMPARE(json.value("type").toString(), command);
    QCOMPARE(json.value("username").toString(), sentUser);
    QCOMPARE(json.value("password").toString(), sentPassword);
    // The image occupies the end of the frame, after the JSON.
    QCOMPARE(frame.right(fakeJpeg.size()), fakeJpeg);
    // The same image stays for the next request.
    QCOMPARE(ClientAccess::faceImageData(*window), fakeJpeg);
}

// QTEST_MAIN supplies main() with an application object; the .moc include is needed because
// TestAuthentication declares Q_OBJECT in this .cpp file.
QTEST_MAIN(TestAuthentication)
#include "tst_authentication.moc"
