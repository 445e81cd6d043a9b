// The main window's side of the server settings dialog.

#include "quorvidclient.h"

#include "serversettings.h"
#include "serversettingsdialog.h"

#include <QSettings>
#include <QTcpSocket>

void QuorvidClient::onServerSettingsTriggered()
{
    ServerSettingsDialog dialog(this);
    if (dialog.exec() != QDialog::Accepted)
        return;

    serverAddress = dialog.getServerAddress();
    serverPort = quint16(dialog.getServerPort());

    // The next request connects to the new endpoint; the disconnect handler
    // reports the old connection going away.
    if (tcpSocket->state() == QAbstractSocket::ConnectedState)
        tcpSocket->disconnectFromHost();

    ui.statusLabel->setText("Server settings updated");

    QSettings settings(ServerSettings::organization, ServerSettings::application);
    settings.setValue(ServerSettings::windowAddressKey, serverAddress);
    settings.setValue(ServerSettings::windowPortKey, int(serverPort));
}
