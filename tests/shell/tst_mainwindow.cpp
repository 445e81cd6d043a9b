// The main window's two states, its wiring, and closing it.

#include "clientaccess.h"
#include "dialogwatcher.h"
#include "failingallocator.h"
#include "isolatedsettings.h"
#include "logcapture.h"

#include <QtTest>

#include <QImageCapture>
#include <QMediaCaptureSession>
#include <QTcpServer>
#include <QTcpSocket>
#include <QVideoSink>

#include <stdexcept>

namespace {

// QObject::receivers is protected; the same explicit-instantiation route
// as in clientaccess.h reaches it.
struct ReceiversTag
{
    using Type = int (QObject::*)(const char *) const;
    // Declaring the friend here lets receiversPointer(ReceiversTag{}) be found by
    // argument-dependent lookup. ReceiversExposer supplies its definition.
    friend Type receiversPointer(ReceiversTag);
};
// Access checks do not apply to names in an explicit instantiation, so &QObject::receivers may be
// passed as the template argument; the friend defined here returns that pointer.
template <typename Tag, typename Tag::Type Member>
struct ReceiversExposer
{
    friend typename Tag::Type receiversPointer(Tag) { return Member; }
};
// This explicit instantiation is what defines receiversPointer for ReceiversTag.
template struct ReceiversExposer<ReceiversTag, &QObject::receivers>;

// Calls the protected member through the obtained pointer; signal must be in the SIGNAL() string
// form.
int receiverCount(QObject *sender, const char *signal)
{
    return (sender->*receiversPointer(ReceiversTag{}))(signal);
}

// name serves only as the failure message in QVERIFY2.
struct Connection
{
    const char *name;
    QObject *sender;
    const char *signal;
};

// Must list the same senders in the same order as formReceiverCounts, because the two lists are
// compared by index.
QList<Connection> connectionsOf(QuorvidClient &window)
{
    Ui::QuorvidClientClass &ui = ClientAccess::ui(window);
    return {
        {"loginButton clicked", ui.loginButton, SIGNAL(clicked(bool))},
        {"captureButton clicked", ui.captureButton, SIGNAL(clicked(bool))},
        {"registerButton clicked", ui.registerButton, SIGNAL(clicked(bool))},
        {"actionServer_Settings triggered", ui.actionServer_Settings, SIGNAL(triggered(bool))},
        {"actionExit triggered", ui.actionExit, SIGNAL(triggered(bool))},
    };
}

// How many receivers the form's own set-up gives each signal (a menu
// listens to its actions, for example).
QList<int> formReceiverCounts()
{
    // Builds the form on a plain QMainWindow, so the counts hold only the connections made by
    // setupUi itself; this is the baseline to which the window's own connections are added.
    QMainWindow bare;
    Ui::QuorvidClientClass form;
    form.setupUi(&bare);
    QList<int> counts;
    const QList<std::pair<QObject *, const char *>> senders = {
        {form.loginButton, SIGNAL(clicked(bool))},
        {form.captureButton, SIGNAL(clicked(bool))},
        {form.registerButton, SIGNAL(clicked(bool))},
        {form.actionServer_Settings, SIGNAL(triggered(bool))},
        {form.actionExit, SIGNAL(triggered(bool))},
    };
    for (const auto &[sender, signal] : senders)
        counts.append(receiverCount(sender, signal));
    return counts;
}

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void operationalState();
    void everyConnectionIsMadeOnce();
    void slotsAreDeclaredInOrder();
    void closingEndsTheEventLoop_data();
    void closingEndsTheEventLoop();
    void inertStateAfterAFailedSelfTest();
    void closingWhileConnected_data();
    void closingWhileConnected();

private:
    std::unique_ptr<IsolatedSettings> settings;
    std::unique_ptr<DialogWatcher> dialogs;
};

void TestMainWindow::init()
{
    settings = std::make_unique<IsolatedSettings>();
    dialogs = std::make_unique<DialogWatcher>();
}

void TestMainWindow::cleanup()
{
    dialogs.reset();
    settings.reset();
}

// Checks the state after a successful construction: default server address and port, empty
// buffers, helper objects owned by the window, and the sink and capture attached to the session.
void TestMainWindow::operationalState()
{
    QuorvidClient window;
    Ui::QuorvidClientClass &ui = ClientAccess::ui(window);

    QCOMPARE(ui.statusLabel->text(), QString("Ready to login"));
    QCOMPARE(ClientAccess::serverAddress(window), QString("127.0.0.1"));
    QCOMPARE(ClientAccess::serverPort(window), quint16(8101));
    QVERIFY(ClientAccess::faceImageData(window).isEmpty());
    QVERIFY(ClientAccess::receiveBuffer(window).isEmpty());

    QTcpSocket *socket = ClientAccess::tcpSocket(window);
    QMediaCaptureSession *session = ClientAccess::captureSession(window);
    QVERIFY(socket && session);
    QCOMPARE(socket->parent(), &window);
    QCOMPARE(session->parent(), &window);
    QCOMPARE(ClientAccess::videoSink(window)->parent(), &window);
    QCOMPARE(ClientAccess::imageCapture(window)->parent(), &window);
    QCOMPARE(session->videoSink(), ClientAccess::videoSink(window));
    QCOMPARE(session->imageCapture(), ClientAccess::imageCapture(window));
    QCOMPARE(socket->state(), QAbstractSocket::UnconnectedState);
}

// Each form signal must have exactly one receiver more than the setupUi baseline. For example, if
// setupUi gives actionExit one receiver, the window must show two; a repeated connect would show
// three.
void TestMainWindow::everyConnectionIsMadeOnce()
{
    QuorvidClient window;
    const QList<int> formCounts = formReceiverCounts();
    const QList<Connection> formConnections = connectionsOf(window);
    for (int i = 0; i < formConnections.size(); ++i) {
        const Connection &connection = formConnections[i];
        QVERIFY2(receiverCount(connection.sender, connection.signal) == formCounts[i] + 1,
                 connection.name);
    }

    // Socket and sink signals have no form baseline, so each must have exactly one receiver.
    QList<Connection> connections;
    QTcpSocket *socket = ClientAccess::tcpSocket(window);
    connections += {
        {"socket connected", socket, SIGNAL(connected())},
        {"socket disconnected", socket, SIGNAL(disconnected())},
        {"socket readyRead", socket, SIGNAL(readyRead())},
        {"socket errorOccurred", socket, SIGNAL(errorOccurred(QAbstractSocket::SocketError))},
        {"sink videoFrameChanged", ClientAccess::videoSink(window),
         SIGNAL(videoFrameChanged(QVideoFrame))},
    };
    // Guards the list itself: five form signals plus five socket and sink signals.
    QCOMPARE(formConnections.size() + connections.size(), 10);
    for (const Connection &connection : connections)
        QVERIFY2(receiverCount(connection.sender, connection.signal) == 1, connection.name);
}

// From methodOffset onward only the class's own methods appear. Each must be a private slot, so
// the class declares no signals or other methods of its own, and the signatures must appear in
// exactly this order.
void TestMainWindow::slotsAreDeclaredInOrder()
{
    const QMetaObject &meta = QuorvidClient::staticMetaObject;
    QCOMPARE(meta.className(), "QuorvidClient");
    QStringList slotSignatures;
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        const QMetaMethod method = meta.method(i);
        QCOMPARE(method.methodType(), QMetaMethod::Slot);
        QCOMPARE(method.access(), QMetaMethod::Private);
        slotSignatures.append(QString::fromLatin1(method.methodSignature()));
    }
    const QStringList expected = {
        "onLoginButtonClicked()",  "onCaptureButtonClicked()",
        "onRegisterButtonClicked()", "onSocketConnected()",
        "onSocketDisconnected()",  "onSocketError(QAbstractSocket::SocketError)",
        "onSocketReadyRead()",     "onServerSettingsTriggered()",
        "onFrameAvailable(QVideoFrame)",
    };
    QCOMPARE(slotSignatures, expected);
}

void TestMainWindow::closingEndsTheEventLoop_data()
{
    QTest::addColumn<bool>("byMenu");
    QTest::newRow("File, Exit") << true;
    QTest::newRow("close button") << false;
}

// Closing the last visible window quits the loop with status 0; the watchdog's 99 marks a window
// that stayed open.
void TestMainWindow::closingEndsTheEventLoop()
{
    QFETCH(bool, byMenu);

    QuorvidClient window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // A zero timeout runs the close from inside the event loop that exec starts below.
    QTimer::singleShot(0, &window, [&window, byMenu] {
        if (byMenu)
            ClientAccess::ui(window).actionExit->trigger();
        else
            window.close(); // what the frame's close button asks for
    });
    // A window that does not close would leave the loop running: give up
    // on it after a while with a status that is not 0.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    connect(&watchdog, &QTimer::timeout, qApp, [] { QCoreApplication::exit(99); });
    watchdog.start(10000);

    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(!window.isVisible());
}

// The failing allocator lives only while the window is being built, so the self-test fails and
// later allocations work normally again.
void TestMainWindow::inertStateAfterAFailedSelfTest()
{
    LogCapture log;
    log.setQuiet(true);
    std::unique_ptr<QuorvidClient> window;
    {
        FailingAllocator failing([] { throw std::runtime_error("no image library today"); });
        window = std::make_unique<QuorvidClient>();
    }
    Ui::QuorvidClientClass &ui = ClientAccess::ui(*window);

    // Exactly one critical box appears. The window then keeps null pointers for the socket,
    // camera, session, sink and capture, and creates no socket child.
    QCOMPARE(dialogs->count(), 1);
    QCOMPARE(describe(dialogs->records().first()), QString("critical|Error|Failed to initialize OpenCV!"));
    QCOMPARE(ui.statusLabel->text(), QString("Ready"));
    QCOMPARE(ui.cameraView->text(), QString("Camera view"));
    QVERIFY(!ClientAccess::tcpSocket(*window));
    QVERIFY(!ClientAccess::camera(*window));
    QVERIFY(!ClientAccess::captureSession(*window));
    QVERIFY(!ClientAccess::videoSink(*window));
    QVERIFY(!ClientAccess::imageCapture(*window));
    QVERIFY(!ClientAccess::cameraActive(*window));
    QVERIFY(window->findChildren<QTcpSocket *>().isEmpty());

    // Receiver counts equal the baseline, so the window made no connections beyond the form's own
    // set-up.
    const QList<int> formCounts = formReceiverCounts();
    const QList<Connection> formConnections = connectionsOf(*window);
    for (int i = 0; i < formConnections.size(); ++i) {
        const Connection &connection = formConnections[i];
        QVERIFY2(receiverCount(connection.sender, connection.signal) == formCounts[i],
                 connection.name);
    }

    // Clicks and menu entries do nothing at all.
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    ui.usernameEdit->setText("alice");
    ui.passwordEdit->setText("secret");
    // Cleared so that any line logged by the clicks below would show up.
    log.clear();
    for (QPushButton *button : {ui.captureButton, ui.loginButton, ui.registerButton})
        QTest::mouseClick(button, Qt::LeftButton);
    ui.actionServer_Settings->trigger();
    // Even Exit leaves the window visible, because nothing is connected to it.
    ui.actionExit->trigger();
    QCoreApplication::processEvents();
    QCOMPARE(dialogs->count(), 1);
    QVERIFY(window->isVisible());
    QCOMPARE(ui.statusLabel->text(), QString("Ready"));
    QVERIFY(log.lines().isEmpty());

    // The frame's close button still closes it, and the destructor has
    // neither camera nor socket to touch.
    QVERIFY(window->close());
    window.reset();
    QVERIFY(log.lines().isEmpty());
}

// The check in the test confirms that bytes are still queued after the 16 MiB write.
void TestMainWindow::closingWhileConnected_data()
{
    QTest::addColumn<qsizetype>("pendingBytes");
    QTest::newRow("nothing left to send") << qsizetype(0);
    QTest::newRow("bytes still queued") << qsizetype(16 * 1024 * 1024);
}

// Destroying a window whose socket is still connected must run the disconnect handler exactly
// once, and that run logs a single line.
void TestMainWindow::closingWhileConnected()
{
    QFETCH(qsizetype, pendingBytes);

    // A peer that accepts and never reads.
    QTcpServer peer;
    QVERIFY(peer.listen(QHostAddress::LocalHost));

    LogCapture log;
    log.setQuiet(true);
    auto window = std::make_unique<QuorvidClient>();
    QTcpSocket *socket = ClientAccess::tcpSocket(*window);
    socket->connectToHost(QHostAddress::LocalHost, peer.serverPort());
    QVERIFY(socket->waitForConnected(5000));
    QVERIFY(peer.waitForNewConnection(5000));
    if (pendingBytes > 0) {
        socket->write(QByteArray(pendingBytes, 'x'));
        QVERIFY(socket->bytesToWrite() > 0);
    }

    log.clear();
    // Destruction happens with the connection still open, which is what triggers the disconnect
    // handler.
    window.reset();
    // The disconnect handler ran once, inside the destructor, on a whole
    // window (a half-destroyed one is what the sanitizers would catch).
    QCOMPARE(log.lines(), QStringList("与服务器连接断开"));
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
