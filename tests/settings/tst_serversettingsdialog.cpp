// The server settings dialog: how it is built, what it reads from and
// writes to the settings store, and its connection test.

#include "dialogparts.h"
#include "dialogwatcher.h"
#include "isolatedsettings.h"
#include "loopbackpeers.h"
#include "serversettingsdialog.h"

#include <QtTest>

#include <QSettings>
#include <QSpacerItem>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

Q_DECLARE_METATYPE(QVariant)

namespace {

const QString addressKey = QStringLiteral("服务器地址");
const QString portKey = QStringLiteral("服务器端口");
const QString progressText = QStringLiteral("测试Socket连接...");

QSettings store()
{
    return QSettings("QuorvidTeam", "QuorvidAccess");
}

// Records the status text each time the test button changes its enabled
// state, to show what the user sees while it is disabled.
class EnabledRecorder : public QObject
{
public:
    EnabledRecorder(QPushButton *button, QLabel *label)
        : m_button(button), m_label(label)
    {
        button->installEventFilter(this);
    }

    QStringList changes;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_button && event->type() == QEvent::EnabledChange)
            changes.append(QString(m_button->isEnabled() ? "enabled" : "disabled") + " at "
                           + m_label->text());
        return false;
    }

private:
    QPushButton *m_button;
    QLabel *m_label;
};

enum class Peer { Listener, NoListener, Stalled };

} // namespace

Q_DECLARE_METATYPE(Peer)

class TestServerSettingsDialog : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void construction();
    void emptyStoreShowsDefaults();
    void storedValuesAreShown_data();
    void storedValuesAreShown();
    void okWritesTheDialogPair_data();
    void okWritesTheDialogPair();
    void closingWithoutOkWritesNothing_data();
    void closingWithoutOkWritesNothing();

    void testNeedsAnAddress_data();
    void testNeedsAnAddress();
    void testOutcome_data();
    void testOutcome();
    void testTimesOutAfterFiveSeconds();
    void closingDuringATestEndsItSilently_data();
    void closingDuringATestEndsItSilently();

private:
    std::unique_ptr<IsolatedSettings> settings;
    std::unique_ptr<DialogWatcher> dialogs;
};

void TestServerSettingsDialog::init()
{
    settings = std::make_unique<IsolatedSettings>();
    dialogs = std::make_unique<DialogWatcher>();
}

void TestServerSettingsDialog::cleanup()
{
    dialogs.reset();
    settings.reset();
}

void TestServerSettingsDialog::construction()
{
    ServerSettingsDialog dialog;
    const QMetaObject &meta = ServerSettingsDialog::staticMetaObject;
    QCOMPARE(meta.className(), "ServerSettingsDialog");
    QStringList methods;
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        const QMetaMethod method = meta.method(i);
        QCOMPARE(method.methodType(), QMetaMethod::Slot);
        QCOMPARE(method.access(), QMetaMethod::Private);
        methods.append(QString::fromLatin1(method.methodSignature()));
    }
    QCOMPARE(methods, QStringList({"onOkClicked()", "onCancelClicked()", "onTestConnectionClicked()"}));
    QCOMPARE(meta.propertyCount(), meta.propertyOffset());

    QCOMPARE(dialog.windowTitle(), QString("服务器设置"));
    QCOMPARE(dialog.minimumWidth(), 400);
    QCOMPARE(dialog.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    QVERIFY(!dialog.isModal()); // exec makes it modal, nothing before

    const DialogParts parts = partsOf(&dialog);
    QVERIFY(parts.complete());

    // The six widgets are the dialog's first children, in this order; that
    // order is also the tab order.
    const QObjectList children = dialog.children();
    QVERIFY(children.size() >= 6);
    QCOMPARE(children.mid(0, 6), QObjectList({parts.addressEdit, parts.portSpinBox, parts.okButton,
                                              parts.cancelButton, parts.testButton,
                                              parts.testStatusLabel}));
    for (QWidget *widget : dialog.findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        QVERIFY2(widget->objectName().isEmpty(), widget->metaObject()->className());

    QCOMPARE(parts.okButton->text(), QString("确定"));
    QCOMPARE(parts.cancelButton->text(), QString("取消"));
    QCOMPARE(parts.testButton->text(), QString("测试Socket连接"));
    QVERIFY(parts.testStatusLabel->text().isEmpty());
    QVERIFY(parts.testStatusLabel->wordWrap());
    QCOMPARE(parts.portSpinBox->minimum(), 1);
    QCOMPARE(parts.portSpinBox->maximum(), 65535);
    QVERIFY(parts.portSpinBox->prefix().isEmpty() && parts.portSpinBox->suffix().isEmpty());
    QVERIFY(parts.addressEdit->placeholderText().isEmpty());
    QVERIFY(!parts.addressEdit->validator());
    QCOMPARE(parts.addressEdit->maxLength(), QLineEdit().maxLength());

    auto *main = qobject_cast<QVBoxLayout *>(dialog.layout());
    auto *form = qobject_cast<QFormLayout *>(main->itemAt(0)->layout());
    auto label = [form](int row) {
        return qobject_cast<QLabel *>(form->itemAt(row, QFormLayout::LabelRole)->widget());
    };
    QCOMPARE(label(0)->text(), QString("Socket服务器地址:"));
    QCOMPARE(label(1)->text(), QString("Socket服务器端口:"));
    auto *buttons = qobject_cast<QHBoxLayout *>(main->itemAt(2)->layout());
    QVERIFY(buttons->itemAt(1)->spacerItem());
    QCOMPARE(buttons->stretch(1), 0);

    // Nothing is set as default: the standard rule picks the first push
    // button after the focused address field when the dialog shows.
    for (QPushButton *button : {parts.okButton, parts.cancelButton, parts.testButton})
        QVERIFY(!button->isDefault());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QVERIFY(parts.okButton->isDefault());

    QList<QWidget *> tabOrder;
    const QList<QWidget *> focusable = {parts.addressEdit, parts.portSpinBox, parts.okButton,
                                        parts.cancelButton, parts.testButton};
    QWidget *widget = parts.addressEdit;
    do {
        if (focusable.contains(widget))
            tabOrder.append(widget);
        widget = widget->nextInFocusChain();
    } while (widget != parts.addressEdit);
    QCOMPARE(tabOrder, focusable);
}

void TestServerSettingsDialog::emptyStoreShowsDefaults()
{
    ServerSettingsDialog dialog;
    const DialogParts parts = partsOf(&dialog);
    QCOMPARE(parts.addressEdit->text(), QString("127.0.0.1"));
    QCOMPARE(parts.portSpinBox->value(), 8101);
    QCOMPARE(dialog.getServerAddress(), QString("127.0.0.1"));
    QCOMPARE(dialog.getServerPort(), 8101);

    // Showing and editing write nothing.
    dialog.show();
    QTest::keyClicks(parts.addressEdit, "x");
    parts.portSpinBox->setValue(42);
    QVERIFY(settings->keys().isEmpty());
    QVERIFY(!QFile::exists(settings->storeFileName()));
}

void TestServerSettingsDialog::storedValuesAreShown_data()
{
    // An invalid QVariant leaves the key out of the store.
    QTest::addColumn<QVariant>("storedAddress");
    QTest::addColumn<QVariant>("storedPort");
    QTest::addColumn<QString>("shownAddress");
    QTest::addColumn<int>("shownPort");

    QTest::newRow("both stored") << QVariant("localhost") << QVariant(9000) << "localhost" << 9000;
    QTest::newRow("address only") << QVariant("::1") << QVariant() << "::1" << 8101;
    QTest::newRow("port only") << QVariant() << QVariant(1234) << "127.0.0.1" << 1234;
    QTest::newRow("empty address stays empty") << QVariant("") << QVariant(8101) << "" << 8101;
    QTest::newRow("address shown untrimmed") << QVariant("  localhost ") << QVariant(8101)
                                             << "  localhost " << 8101;
    QTest::newRow("port as text") << QVariant("8102") << QVariant("8103") << "8102" << 8103;
    QTest::newRow("port not a number") << QVariant("localhost") << QVariant("eighty")
                                       << "localhost" << 1;
    QTest::newRow("port 0") << QVariant("localhost") << QVariant(0) << "localhost" << 1;
    QTest::newRow("port negative") << QVariant("localhost") << QVariant(-8101) << "localhost" << 1;
    QTest::newRow("port 1") << QVariant("localhost") << QVariant(1) << "localhost" << 1;
    QTest::newRow("port 65535") << QVariant("localhost") << QVariant(65535) << "localhost" << 65535;
    QTest::newRow("port 65536") << QVariant("localhost") << QVariant(65536) << "localhost" << 65535;
    QTest::newRow("port far above") << QVariant("localhost") << QVariant(1000000)
                                    << "localhost" << 65535;
}

void TestServerSettingsDialog::storedValuesAreShown()
{
    QFETCH(QVariant, storedAddress);
    QFETCH(QVariant, storedPort);
    QFETCH(QString, shownAddress);
    QFETCH(int, shownPort);

    {
        QSettings s = store();
        if (storedAddress.isValid())
            s.setValue(addressKey, storedAddress);
        if (storedPort.isValid())
            s.setValue(portKey, storedPort);
        // The main window pair is never read.
        s.setValue("ServerAddress", "127.0.0.9");
        s.setValue("ServerPort", 4444);
    }

    ServerSettingsDialog dialog;
    const DialogParts parts = partsOf(&dialog);
    QCOMPARE(parts.addressEdit->text(), shownAddress);
    QCOMPARE(parts.portSpinBox->value(), shownPort);
    QCOMPARE(dialog.getServerAddress(), shownAddress.trimmed());
    QCOMPARE(dialog.getServerPort(), shownPort);

    // OK stores what is shown.
    QTest::mouseClick(parts.okButton, Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QSettings s = store();
    QCOMPARE(s.value(addressKey).toString(), shownAddress.trimmed());
    QCOMPARE(s.value(portKey).toInt(), shownPort);
}

void TestServerSettingsDialog::okWritesTheDialogPair_data()
{
    QTest::addColumn<QString>("typedAddress");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("storedAddress");

    QTest::newRow("plain") << "localhost" << 9100 << "localhost";
    QTest::newRow("spaces around") << "   ::1 \t" << 1 << "::1";
    QTest::newRow("empty") << "" << 65535 << "";
    QTest::newRow("only spaces") << "    " << 8101 << "";
    QTest::newRow("unchanged") << "127.0.0.1" << 8101 << "127.0.0.1";
}

void TestServerSettingsDialog::okWritesTheDialogPair()
{
    QFETCH(QString, typedAddress);
    QFETCH(int, port);
    QFETCH(QString, storedAddress);

    ServerSettingsDialog dialog;
    const DialogParts parts = partsOf(&dialog);
    dialog.show();
    parts.addressEdit->setText(typedAddress);
    parts.portSpinBox->setValue(port);
    QCOMPARE(dialog.getServerAddress(), storedAddress);
    QCOMPARE(dialog.getServerPort(), port);

    // The pair is in the store by the time the dialog is accepted.
    QStringList keysWhenAccepted;
    connect(&dialog, &QDialog::accepted, this, [&] { keysWhenAccepted = settings->keys(); });
    QSignalSpy finished(&dialog, &QDialog::finished);
    QTest::mouseClick(parts.okButton, Qt::LeftButton);

    QCOMPARE(finished.size(), 1);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QVERIFY(!dialog.isVisible());
    QCOMPARE(keysWhenAccepted, QStringList({addressKey, portKey}));
    QCOMPARE(settings->keys(), QStringList({addressKey, portKey}));
    QSettings s = store();
    QCOMPARE(s.value(addressKey).toString(), storedAddress);
    QCOMPARE(s.value(portKey).toInt(), port);

    // The next dialog shows what was stored, an empty address included.
    ServerSettingsDialog next;
    QCOMPARE(partsOf(&next).addressEdit->text(), storedAddress);
    QCOMPARE(partsOf(&next).portSpinBox->value(), port);
}

void TestServerSettingsDialog::closingWithoutOkWritesNothing_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("storedBefore");
    for (const char *how : {"cancel", "escape", "close button"}) {
        QTest::addRow("%s, empty store", how) << QString(how) << false;
        QTest::addRow("%s, stored pair", how) << QString(how) << true;
    }
}

void TestServerSettingsDialog::closingWithoutOkWritesNothing()
{
    QFETCH(QString, how);
    QFETCH(bool, storedBefore);

    if (storedBefore) {
        QSettings s = store();
        s.setValue(addressKey, "localhost");
        s.setValue(portKey, 9000);
    }
    const QStringList keysBefore = settings->keys();

    ServerSettingsDialog dialog;
    const DialogParts parts = partsOf(&dialog);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    parts.addressEdit->setText("changed.invalid");
    parts.portSpinBox->setValue(1);
    QSignalSpy rejected(&dialog, &QDialog::rejected);

    if (how == "cancel")
        QTest::mouseClick(parts.cancelButton, Qt::LeftButton);
    else if (how == "escape")
        QTest::keyClick(parts.addressEdit, Qt::Key_Escape);
    else
        QVERIFY(dialog.close()); // what the frame's close button asks for

    QCOMPARE(rejected.size(), 1);
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QVERIFY(!dialog.isVisible());
    QCOMPARE(settings->keys(), keysBefore);
    if (storedBefore) {
        QSettings s = store();
        QCOMPARE(s.value(addressKey).toString(), QString("localhost"));
        QCOMPARE(s.value(portKey).toInt(), 9000);
    }
}

void TestServerSettingsDialog::testNeedsAnAddress_data()
{
    QTest::addColumn<QString>("address");
    QTest::newRow("empty") << "";
    QTest::newRow("spaces") << "     ";
    QTest::newRow("tabs and spaces") << "\t \t ";
}

void TestServerSettingsDialog::testNeedsAnAddress()
{
    QFETCH(QString, address);

    ServerSettingsDialog dialog;
    const DialogParts parts = partsOf(&dialog);
    dialog.show();
    parts.addressEdit->setText(address);
    EnabledRecorder recorder(parts.testButton, parts.testStatusLabel);

    QTest::mouseClick(parts.testButton, Qt::LeftButton);

    QCOMPARE(parts.testStatusLabel->text(), QString("请输入服务器地址。"));
    QVERIFY(parts.testButton->isEnabled());
    QVERIFY(recorder.changes.isEmpty());
    QVERIFY(dialog.findChildren<QTcpSocket *>().isEmpty());
    QVERIFY(dialog.findChildren<QTimer *>(Qt::FindDirectChildrenOnly).isEmpty());
    QCOMPARE(dialogs->count(), 0);
    QVERIFY(settings->keys().isEmpty());
}

void TestServerSettingsDialog::testOutcome_data()
{
    QTest::addColumn<Peer>("peer");
    QTest::addColumn<QString>("outcome");
    QTest::newRow("listener") << Peer::Listener << "Socket连接成功!";
    QTest::newRow("no listener") << Peer::NoListener << "Socket连接失败: Connection refused";
}

void TestServerSettingsDialog::testOutcome()
{
    QFETCH(Peer, peer);
    QFETCH(QString, outcome);

    QTcpServer server;
    quint16 port = 0;
    if (peer == Peer::Listener) {
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        port = server.serverPort();
    } else {
        port = closedLoopbackPort();
    }
    QVERIFY(port != 0);

    ServerSettingsDialog dialog;
    const DialogParts parts = partsOf(&dialog);
    dialog.show();
    parts.addressEdit->setText(" 127.0.0.1 ");
    parts.portSpinBox->setValue(port);
    EnabledRecorder recorder(parts.testButton, parts.testStatusLabel);

    // Twice: each run starts from idle and leaves nothing behind.
    for (int round = 0; round < 2; ++round) {
        recorder.changes.clear();
        QTest::mouseClick(parts.testButton, Qt::LeftButton);

        QCOMPARE(parts.testStatusLabel->text(), progressText);
        QVERIFY(!parts.testButton->isEnabled());
        const QList<QTcpSocket *> sockets = dialog.findChildren<QTcpSocket *>();
        const QList<QTimer *> timers = dialog.findChildren<QTimer *>(Qt::FindDirectChildrenOnly);
        QCOMPARE(sockets.size(), 1);
        QCOMPARE(timers.size(), 1);
        QPointer<QTcpSocket> socket = sockets.first();
        QPointer<QTimer> timer = timers.first();
        QVERIFY(timer->isSingleShot());
        QVERIFY(timer->isActive());
        QCOMPARE(timer->interval(), 5000);

        QTRY_COMPARE(parts.testStatusLabel->text(), outcome);
        QVERIFY(parts.testButton->isEnabled());
        QCOMPARE(recorder.changes,
                 QStringList({"disabled at " + progressText, "enabled at " + outcome}));
        // Released later, not at once.
        QTRY_VERIFY(!socket && !timer);
        QCOMPARE(parts.testStatusLabel->text(), outcome);

        if (peer == Peer::Listener) {
            // The server saw a connection opened and closed, with no data.
            QTRY_VERIFY(server.hasPendingConnections());
            std::unique_ptr<QTcpSocket> accepted(server.nextPendingConnection());
            QTRY_COMPARE(accepted->state(), QAbstractSocket::UnconnectedState);
            QVERIFY(accepted->readAll().isEmpty());
        }
    }
    QCOMPARE(dialogs->count(), 0);
    QVERIFY(settings->keys().isEmpty());
}

void TestServerSettingsDialog::testTimesOutAfterFiveSeconds()
{
    StalledListener stalled;
    QVERIFY(stalled.port() != 0);

    ServerSettingsDialog dialog;
    const DialogParts parts = partsOf(&dialog);
    dialog.show();
    parts.portSpinBox->setValue(stalled.port());
    EnabledRecorder recorder(parts.testButton, parts.testStatusLabel);

    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(parts.testButton, Qt::LeftButton);
    QPointer<QTcpSocket> socket = dialog.findChild<QTcpSocket *>();
    QVERIFY(socket);

    QTRY_VERIFY_WITH_TIMEOUT(parts.testStatusLabel->text() != progressText, 15000);
    const qint64 elapsed = clock.elapsed();
    QCOMPARE(parts.testStatusLabel->text(), QString("Socket连接超时。"));
    // A coarse timer may fire up to 5 % early.
    QVERIFY2(elapsed >= 4750, qPrintable(QString::number(elapsed)));
    QVERIFY(parts.testButton->isEnabled());
    QCOMPARE(recorder.changes,
             QStringList({"disabled at " + progressText, "enabled at Socket连接超时。"}));
    // Aborting reports no failure afterwards.
    QTRY_VERIFY(!socket);
    QCOMPARE(parts.testStatusLabel->text(), QString("Socket连接超时。"));
    QVERIFY(dialog.findChildren<QTimer *>(Qt::FindDirectChildrenOnly).isEmpty());
}

void TestServerSettingsDialog::closingDuringATestEndsItSilently_data()
{
    QTest::addColumn<Peer>("peer");
    QTest::addColumn<QString>("how");
    for (const char *how : {"ok", "cancel", "escape"}) {
        QTest::addRow("listener, %s", how) << Peer::Listener << QString(how);
        QTest::addRow("no listener, %s", how) << Peer::NoListener << QString(how);
        QTest::addRow("stalled, %s", how) << Peer::Stalled << QString(how);
    }
}

void TestServerSettingsDialog::closingDuringATestEndsItSilently()
{
    QFETCH(Peer, peer);
    QFETCH(QString, how);

    QTcpServer server;
    StalledListener stalled;
    quint16 port = 0;
    switch (peer) {
    case Peer::Listener:
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        port = server.serverPort();
        break;
    case Peer::NoListener:
        port = closedLoopbackPort();
        break;
    case Peer::Stalled:
        port = stalled.port();
        break;
    }
    QVERIFY(port != 0);

    QPointer<QTcpSocket> socket;
    QPointer<QTimer> timer;
    QString shownWhenClosed;
    dialogs->setDialogHandler([&](QDialog *shown) {
        QPointer<QDialog> guard(shown);
        QTimer::singleShot(0, shown, [&, guard] {
            const DialogParts parts = partsOf(guard);
            parts.portSpinBox->setValue(port);
            QTest::mouseClick(parts.testButton, Qt::LeftButton);
            socket = guard->findChild<QTcpSocket *>();
            timer = guard->findChild<QTimer *>(QString(), Qt::FindDirectChildrenOnly);
            shownWhenClosed = parts.testStatusLabel->text();
            if (how == "ok")
                QTest::mouseClick(parts.okButton, Qt::LeftButton);
            else if (how == "cancel")
                QTest::mouseClick(parts.cancelButton, Qt::LeftButton);
            else
                QTest::keyClick(parts.addressEdit, Qt::Key_Escape);
        });
    });

    int result = -1;
    {
        ServerSettingsDialog dialog;
        result = dialog.exec();
        QVERIFY(socket && timer); // still running when exec returns
    }
    // Gone with the dialog, so none of their handlers can run any more.
    QVERIFY(!socket);
    QVERIFY(!timer);
    QCOMPARE(shownWhenClosed, progressText);
    QCOMPARE(result, how == "ok" ? int(QDialog::Accepted) : int(QDialog::Rejected));
    QCOMPARE(settings->keys().size(), how == "ok" ? 2 : 0);
    if (peer == Peer::Listener) {
        // Whatever reached the server goes away without data.
        QTest::qWait(0);
        if (server.hasPendingConnections()) {
            std::unique_ptr<QTcpSocket> accepted(server.nextPendingConnection());
            QTRY_COMPARE(accepted->state(), QAbstractSocket::UnconnectedState);
            QVERIFY(accepted->readAll().isEmpty());
        }
    }
    QCOMPARE(dialogs->count(), 0);
}

QTEST_MAIN(TestServerSettingsDialog)
#include "tst_serversettingsdialog.moc"
