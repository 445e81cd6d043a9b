/*
 * Edits the server endpoint. The constructor builds the widgets and layouts, wires the three
 * buttons, then loadSettings fills the fields from QSettings under the dialog's own keys. OK
 * writes the trimmed address and the port back under the same keys before accepting, and the
 * caller reads the getters afterwards. The test button starts a throwaway socket with a
 * single-shot timer; whichever of connected, error or timeout fires first writes the status label,
 * re-enables the button and schedules both objects for deletion.
 */
#include "serversettingsdialog.h"

#include "serversettings.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTcpSocket>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// How long a test attempt may take before the timeout handler reports failure.
constexpr int connectionTestTimeoutMs = 5000;
}

ServerSettingsDialog::ServerSettingsDialog(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle("服务器设置");
    setMinimumWidth(400);

    // Creation order is also the tab order and decides the default button.
    addressEdit = new QLineEdit(this);
    portSpinBox = new QSpinBox(this);
    // With this range, the quint16 casts done with the port never truncate, and port 0 cannot be
    // chosen.
    portSpinBox->setRange(1, 65535);
    okButton = new QPushButton("确定", this);
    cancelButton = new QPushButton("取消", this);
    testButton = new QPushButton("测试Socket连接", this);
    testStatusLabel = new QLabel(QString(), this);
    testStatusLabel->setWordWrap(true);

    auto *formLayout = new QFormLayout;
    formLayout->addRow("Socket服务器地址:", addressEdit);
    formLayout->addRow("Socket服务器端口:", portSpinBox);

    auto *buttonLayout = new QHBoxLayout;
    buttonLayout->addWidget(testButton);
    // The stretch pushes OK and Cancel to the right edge and leaves the test button on the left.
    buttonLayout->addStretch(0);
    buttonLayout->addWidget(okButton);
    buttonLayout->addWidget(cancelButton);

    auto *mainLayout = new QVBoxLayout(this);
    mainLayout->addLayout(formLayout);
    mainLayout->addWidget(testStatusLabel);
    mainLayout->addLayout(buttonLayout);

    connect(okButton, &QPushButton::clicked, this, &ServerSettingsDialog::onOkClicked);
    connect(cancelButton, &QPushButton::clicked, this, &ServerSettingsDialog::onCancelClicked);
    connect(testButton, &QPushButton::clicked, this, &ServerSettingsDialog::onTestConnectionClicked);

    loadSettings();
}

// Nothing to free by hand: every widget and layout has the dialog as its parent.
ServerSettingsDialog::~ServerSettingsDialog()
{
}

QString ServerSettingsDialog::getServerAddress() const
{
    // Trimmed, so spaces around the address never reach a connection or the settings store.
    return addressEdit->text().trimmed();
}

int ServerSettingsDialog::getServerPort() const
{
    return portSpinBox->value();
}

void ServerSettingsDialog::loadSettings()
{
    QSettings settings(ServerSettings::organization, ServerSettings::application);
    // The address is shown as stored, untrimmed; the spin box clamps the
    // port, so a stored value that is no number shows as 1.
    addressEdit->setText(settings.value(ServerSettings::dialogAddressKey,
                                        QString::fromLatin1(ServerSettings::defaultAddress))
                             .toString());
    portSpinBox->setValue(settings.value(ServerSettings::dialogPortKey,
                                         int(ServerSettings::defaultPort))
                              .toInt());
}

void ServerSettingsDialog::onOkClicked()
{
    {
        // The inner block ends the QSettings object before accept(); its destructor writes the
        // values out, so whoever reads the store after the dialog closes sees them.
        QSettings settings(ServerSettings::organization, ServerSettings::application);
        settings.setValue(ServerSettings::dialogAddressKey, addressEdit->text().trimmed());
        settings.setValue(ServerSettings::dialogPortKey, portSpinBox->value());
    }
    // Ends exec() with Accepted; only then does the caller take the address and port from the
    // getters.
    accept();
}

void ServerSettingsDialog::onCancelClicked()
{
    reject();
}

void ServerSettingsDialog::onTestConnectionClicked()
{
    const QString address = addressEdit->text().trimmed();
    const int port = portSpinBox->value();

    // Checked after trimming, so an address made only of spaces also stops here, before any socket
    // exists.
    if (address.isEmpty()) {
        testStatusLabel->setText("请输入服务器地址。");
        return;
    }

    testStatusLabel->setText("测试Socket连接...");
    // Stays disabled while a test runs, so only one socket and timer exist at a time; each of the
    // three outcome handlers turns it back on.
    testButton->setEnabled(false);

    // Both die with the dialog, so closing it mid-test ends the test
    // without any handler running.
    QTcpSocket *socket = new QTcpSocket(this);
    QTimer *timer = new QTimer(this);
    timer->setSingleShot(true);

    ServerSettingsDialog *dialog = this;
    connect(socket, &QTcpSocket::connected, socket, [dialog, socket, timer]() {
        dialog->testStatusLabel->setText("Socket连接成功!");
        dialog->testButton->setEnabled(true);
        // Stopping the timer keeps the timeout handler from reporting a failure after the success.
        timer->stop();
        socket->disconnectFromHost();
        socket->deleteLater();
        timer->deleteLater();
    }, Qt::DirectConnection);
    connect(socket, &QTcpSocket::errorOccurred, socket,
            [dialog, socket, timer](QAbstractSocket::SocketError) {
        // errorString gives the socket's own description of why the connection failed.
        dialog->testStatusLabel->setText("Socket连接失败: " + socket->errorString());
        dialog->testButton->setEnabled(true);
        timer->stop();
        socket->deleteLater();
        timer->deleteLater();
    }, Qt::DirectConnection);
    connect(timer, &QTimer::timeout, timer, [dialog, socket, timer]() {
        dialog->testStatusLabel->setText("Socket连接超时。");
        dialog->testButton->setEnabled(true);
        // abort drops the pending attempt at once instead of waiting for the connection to settle.
        socket->abort();
        socket->deleteLater();
        timer->deleteLater();
    }, Qt::DirectConnection);

    // AnyIPProtocol lets the address be IPv4, IPv6 or a host name.
    socket->connectToHost(address, quint16(port), QIODevice::ReadWrite,
                          QAbstractSocket::AnyIPProtocol);
    timer->start(connectionTestTimeoutMs);
}
