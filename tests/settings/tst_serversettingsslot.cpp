// The main window's server settings entry: running the dialog and applying
// an accepted one to the window, its connection and the settings store.

#include "clientaccess.h"
#include "dialogparts.h"
#include "dialogwatcher.h"
#include "isolatedsettings.h"
#include "logcapture.h"
#include "loopbackpeers.h"

#include <QtTest>

#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>
#include <memory>

namespace {

const QString updatedText = QStringLiteral("Server settings updated");

QSettings store()
{
    return QSettings("QuorvidTeam", "QuorvidAccess");
}

QMap<QString, QString> storeContents()
{
    QSettings s = store();
    QMap<QString, QString> contents;
    for (const QString &key : s.allKeys())
        contents.insert(key, s.value(key).toString());
    return contents;
}

enum class Link { Unconnected, Connected, Connecting };

} // namespace

Q_DECLARE_METATYPE(Link)

class TestServerSettingsSlot : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void acceptApplies_data();
    void acceptApplies();
    void closingWithoutOkChangesNothing_data();
    void closingWithoutOkChangesNothing();
    void dialogShowsTheStoreNotTheWindow_data();
    void dialogShowsTheStoreNotTheWindow();
    void restartStartsWithTheDefault();
    void okDuringAConnectionTest_data();
    void okDuringAConnectionTest();

private:
    // Opens the dialog through the menu entry and lets act drive it once
    // its event loop runs; returns when the slot has returned.
    void runDialog(QuorvidClient &window, std::function<void(QDialog *, const DialogParts &)> act);
    // Puts the window's socket into the given state, against peers that
    // live as long as this test function.
    void link(QuorvidClient &window, Link state);

    std::unique_ptr<IsolatedSettings> settings;
    std::unique_ptr<DialogWatcher> dialogs;
    std::unique_ptr<QTcpServer> server;
    std::unique_ptr<QTcpSocket> serverSide;
    QPointer<QDialog> lastDialog;
};

void TestServerSettingsSlot::init()
{
    settings = std::make_unique<IsolatedSettings>();
    dialogs = std::make_unique<DialogWatcher>();
}

void TestServerSettingsSlot::cleanup()
{
    serverSide.reset();
    server.reset();
    dialogs.reset();
    settings.reset();
}

void TestServerSettingsSlot::runDialog(QuorvidClient &window,
                                       std::function<void(QDialog *, const DialogParts &)> act)
{
    // Nothing here tells the user anything through a message box (the
    // window's own start-up may have, without a camera).
    dialogs->clear();
    int shown = 0;
    dialogs->setDialogHandler([&](QDialog *dialog) {
        ++shown;
        lastDialog = dialog;
        QPointer<QDialog> guard(dialog);
        QTimer::singleShot(0, dialog, [guard, act] {
            if (guard)
                act(guard, partsOf(guard));
        });
    });
    ClientAccess::ui(window).actionServer_Settings->trigger();
    dialogs->setDialogHandler({});
    QCOMPARE(shown, 1);
    QCOMPARE(dialogs->count(), 0);
}

void TestServerSettingsSlot::link(QuorvidClient &window, Link state)
{
    QTcpSocket *socket = ClientAccess::tcpSocket(window);
    switch (state) {
    case Link::Unconnected:
        break;
    case Link::Connected:
        server = std::make_unique<QTcpServer>();
        QVERIFY(server->listen(QHostAddress::LocalHost, 0));
        socket->connectToHost(QHostAddress::LocalHost, server->serverPort());
        QTRY_COMPARE(socket->state(), QAbstractSocket::ConnectedState);
        QTRY_VERIFY(server->hasPendingConnections());
        serverSide.reset(server->nextPendingConnection());
        break;
    case Link::Connecting:
        // The connection is started from within the dialog, just before
        // OK, so the slot meets it before it completes.
        server = std::make_unique<QTcpServer>();
        QVERIFY(server->listen(QHostAddress::LocalHost, 0));
        break;
    }
}

void TestServerSettingsSlot::acceptApplies_data()
{
    QTest::addColumn<Link>("state");
    QTest::addColumn<QString>("typedAddress"); // a null string leaves the field alone
    QTest::addColumn<int>("port");              // 0 leaves the field alone
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("expectedPort");

    QTest::newRow("connected, address trimmed") << Link::Connected << "  ::1  " << 9100 << "::1" << 9100;
    QTest::newRow("connected, nothing changed") << Link::Connected << QString() << 0 << "127.0.0.1" << 8101;
    QTest::newRow("unconnected") << Link::Unconnected << "localhost" << 65535 << "localhost" << 65535;
    QTest::newRow("unconnected, empty address") << Link::Unconnected << "" << 1 << "" << 1;
    QTest::newRow("still connecting") << Link::Connecting << "localhost" << 9300 << "localhost" << 9300;
}

void TestServerSettingsSlot::acceptApplies()
{
    QFETCH(Link, state);
    QFETCH(QString, typedAddress);
    QFETCH(int, port);
    QFETCH(QString, address);
    QFETCH(int, expectedPort);

    QString addressAtDisconnect;
    quint16 portAtDisconnect = 0;
    QString statusAtDisconnect;
    QStringList keysAtDisconnect;

    QuorvidClient window;
    Ui::QuorvidClientClass &ui = ClientAccess::ui(window);
    QTcpSocket *socket = ClientAccess::tcpSocket(window);
    link(window, state);
    if (QTest::currentTestFailed())
        return;
    QAbstractSocket::SocketState stateBefore = socket->state();
    ui.statusLabel->setText("before");

    // What the window and the store look like when the old connection goes.
    QSignalSpy disconnected(socket, &QTcpSocket::disconnected);
    QObject recorder; // goes before the window, which closes its socket
    connect(socket, &QTcpSocket::disconnected, &recorder, [&] {
        addressAtDisconnect = ClientAccess::serverAddress(window);
        portAtDisconnect = ClientAccess::serverPort(window);
        statusAtDisconnect = ui.statusLabel->text();
        keysAtDisconnect = settings->keys();
    });

    LogCapture log;
    log.setQuiet(true);
    QWidget *dialogParent = nullptr;
    bool modal = false;
    runDialog(window, [&](QDialog *dialog, const DialogParts &parts) {
        dialogParent = dialog->parentWidget();
        modal = dialog->isModal();
        if (!typedAddress.isNull())
            parts.addressEdit->setText(typedAddress);
        if (port != 0)
            parts.portSpinBox->setValue(port);
        if (state == Link::Connecting) {
            socket->connectToHost(QHostAddress::LocalHost, server->serverPort());
            stateBefore = socket->state();
        }
        QTest::mouseClick(parts.okButton, Qt::LeftButton);
    });

    QCOMPARE(dialogParent, &window);
    QVERIFY(modal);
    QVERIFY(!lastDialog); // a local of the slot
    QCOMPARE(ClientAccess::serverAddress(window), address);
    QCOMPARE(ClientAccess::serverPort(window), quint16(expectedPort));
    QCOMPARE(ui.statusLabel->text(), updatedText);

    if (stateBefore == QAbstractSocket::ConnectedState) {
        QCOMPARE(disconnected.size(), 1);
        QCOMPARE(socket->state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(addressAtDisconnect, address);
        QCOMPARE(portAtDisconnect, quint16(expectedPort));
        // The window's disconnect handler ran once; its status text is
        // then replaced.
        QCOMPARE(statusAtDisconnect, QString("与服务器连接断开"));
        QCOMPARE(log.count("与服务器连接断开"), 1);
        // The dialog pair is in already, the window pair not yet.
        QCOMPARE(keysAtDisconnect, QStringList({"服务器地址", "服务器端口"}));
        QTRY_COMPARE(serverSide->state(), QAbstractSocket::UnconnectedState);
        QVERIFY(serverSide->readAll().isEmpty());
    } else if (state == Link::Connecting) {
        QCOMPARE(stateBefore, QAbstractSocket::ConnectingState);
        // Left alone: it completes and stays up.
        QTRY_COMPARE(socket->state(), QAbstractSocket::ConnectedState);
        QTRY_VERIFY(server->hasPendingConnections());
        serverSide.reset(server->nextPendingConnection());
        QCOMPARE(serverSide->state(), QAbstractSocket::ConnectedState);
        QCOMPARE(disconnected.size(), 0);
        QCOMPARE(log.count("与服务器连接断开"), 0);
    } else {
        QCOMPARE(disconnected.size(), 0);
        QCOMPARE(log.count("与服务器连接断开"), 0);
        QCOMPARE(socket->state(), QAbstractSocket::UnconnectedState);
    }

    const QMap<QString, QString> expected = {
        {"服务器地址", address}, {"服务器端口", QString::number(expectedPort)},
        {"ServerAddress", address}, {"ServerPort", QString::number(expectedPort)},
    };
    QCOMPARE(storeContents(), expected);
}

void TestServerSettingsSlot::closingWithoutOkChangesNothing_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("storedBefore");
    for (const char *how : {"cancel", "escape", "close button"}) {
        QTest::addRow("%s, empty store", how) << QString(how) << false;
        QTest::addRow("%s, stored endpoint", how) << QString(how) << true;
    }
}

void TestServerSettingsSlot::closingWithoutOkChangesNothing()
{
    QFETCH(QString, how);
    QFETCH(bool, storedBefore);

    if (storedBefore) {
        QSettings s = store();
        s.setValue("服务器地址", "localhost");
        s.setValue("服务器端口", 9000);
        s.setValue("ServerAddress", "localhost");
        s.setValue("ServerPort", 9000);
    }
    const QMap<QString, QString> storeBefore = storeContents();

    QuorvidClient window;
    Ui::QuorvidClientClass &ui = ClientAccess::ui(window);
    QTcpSocket *socket = ClientAccess::tcpSocket(window);
    link(window, Link::Connected);
    if (QTest::currentTestFailed())
        return;
    ui.statusLabel->setText("before");
    QSignalSpy disconnected(socket, &QTcpSocket::disconnected);

    runDialog(window, [&](QDialog *dialog, const DialogParts &parts) {
        parts.addressEdit->setText("::1");
        parts.portSpinBox->setValue(9999);
        if (how == "cancel")
            QTest::mouseClick(parts.cancelButton, Qt::LeftButton);
        else if (how == "escape")
            QTest::keyClick(parts.portSpinBox, Qt::Key_Escape);
        else
            dialog->close(); // what the frame's close button asks for
    });

    QVERIFY(!lastDialog);
    QCOMPARE(ClientAccess::serverAddress(window), QString("127.0.0.1"));
    QCOMPARE(ClientAccess::serverPort(window), quint16(8101));
    QCOMPARE(socket->state(), QAbstractSocket::ConnectedState);
    QCOMPARE(disconnected.size(), 0);
    QCOMPARE(ui.statusLabel->text(), QString("before"));
    QCOMPARE(storeContents(), storeBefore);
}

void TestServerSettingsSlot::dialogShowsTheStoreNotTheWindow_data()
{
    QTest::addColumn<bool>("stored");
    QTest::addColumn<QString>("shownAddress");
    QTest::addColumn<int>("shownPort");
    QTest::newRow("empty store") << false << "127.0.0.1" << 8101;
    QTest::newRow("stored endpoint") << true << "localhost" << 9000;
}

void TestServerSettingsSlot::dialogShowsTheStoreNotTheWindow()
{
    QFETCH(bool, stored);
    QFETCH(QString, shownAddress);
    QFETCH(int, shownPort);

    if (stored) {
        QSettings s = store();
        s.setValue("服务器地址", "localhost");
        s.setValue("服务器端口", 9000);
        // Never read back.
        s.setValue("ServerAddress", "127.0.0.5");
        s.setValue("ServerPort", 5555);
    }
    QuorvidClient window;
    ClientAccess::serverAddress(window) = "::1";
    ClientAccess::serverPort(window) = 9999;

    QString address;
    int port = 0;
    runDialog(window, [&](QDialog *, const DialogParts &parts) {
        address = parts.addressEdit->text();
        port = parts.portSpinBox->value();
        QTest::mouseClick(parts.cancelButton, Qt::LeftButton);
    });
    QCOMPARE(address, shownAddress);
    QCOMPARE(port, shownPort);
    QCOMPARE(ClientAccess::serverAddress(window), QString("::1"));
    QCOMPARE(ClientAccess::serverPort(window), quint16(9999));
}

void TestServerSettingsSlot::restartStartsWithTheDefault()
{
    {
        QuorvidClient first;
        runDialog(first, [](QDialog *, const DialogParts &parts) {
            parts.addressEdit->setText("localhost");
            parts.portSpinBox->setValue(9000);
            QTest::mouseClick(parts.okButton, Qt::LeftButton);
        });
        QCOMPARE(ClientAccess::serverAddress(first), QString("localhost"));
    }
    QCOMPARE(settings->keys().size(), 4);

    // The next run ignores the store until the dialog is accepted; Cancel
    // keeps the default even though the dialog showed the stored endpoint.
    QuorvidClient second;
    QCOMPARE(ClientAccess::serverAddress(second), QString("127.0.0.1"));
    QCOMPARE(ClientAccess::serverPort(second), quint16(8101));
    runDialog(second, [](QDialog *, const DialogParts &parts) {
        QCOMPARE(parts.addressEdit->text(), QString("localhost"));
        QTest::mouseClick(parts.cancelButton, Qt::LeftButton);
    });
    QCOMPARE(ClientAccess::serverAddress(second), QString("127.0.0.1"));
    QCOMPARE(ClientAccess::serverPort(second), quint16(8101));

    runDialog(second, [](QDialog *, const DialogParts &parts) {
        QTest::mouseClick(parts.okButton, Qt::LeftButton);
    });
    QCOMPARE(ClientAccess::serverAddress(second), QString("localhost"));
    QCOMPARE(ClientAccess::serverPort(second), quint16(9000));
}

void TestServerSettingsSlot::okDuringAConnectionTest_data()
{
    QTest::addColumn<QString>("peer");
    QTest::newRow("listener") << "listener";
    QTest::newRow("no listener") << "no listener";
    QTest::newRow("stalled") << "stalled";
}

void TestServerSettingsSlot::okDuringAConnectionTest()
{
    QFETCH(QString, peer);

    QTcpServer listener;
    StalledListener stalledPeer;
    quint16 port = 0;
    if (peer == "listener") {
        QVERIFY(listener.listen(QHostAddress::LocalHost, 0));
        port = listener.serverPort();
    } else if (peer == "no listener") {
        port = closedLoopbackPort();
    } else {
        port = stalledPeer.port();
    }
    QVERIFY(port != 0);

    QuorvidClient window;
    QPointer<QTcpSocket> testSocket;
    QString shownAtOk;
    runDialog(window, [&](QDialog *dialog, const DialogParts &parts) {
        parts.portSpinBox->setValue(port);
        QTest::mouseClick(parts.testButton, Qt::LeftButton);
        testSocket = dialog->findChild<QTcpSocket *>();
        shownAtOk = parts.testStatusLabel->text();
        QTest::mouseClick(parts.okButton, Qt::LeftButton);
    });

    QCOMPARE(shownAtOk, QString("测试Socket连接..."));
    // The test's socket went with the dialog: no outcome can follow.
    QVERIFY(!lastDialog);
    QVERIFY(!testSocket);
    QCOMPARE(ClientAccess::serverAddress(window), QString("127.0.0.1"));
    QCOMPARE(ClientAccess::serverPort(window), port);
    QCOMPARE(ClientAccess::ui(window).statusLabel->text(), updatedText);
    QCOMPARE(window.findChildren<QTcpSocket *>().size(), 1);
}

QTEST_MAIN(TestServerSettingsSlot)
#include "tst_serversettingsslot.moc"
