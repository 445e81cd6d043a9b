// Authentication protocol: sending requests, reading responses, connection
// events, and the Login and Register commands.

#include "quorvidclient.h"

void QuorvidClient::onLoginButtonClicked()
{
}

void QuorvidClient::onRegisterButtonClicked()
{
}

void QuorvidClient::sendLoginRequest(const QString &username, const QString &password,
                                     const QByteArray &faceData)
{
    Q_UNUSED(username);
    Q_UNUSED(password);
    Q_UNUSED(faceData);
}

void QuorvidClient::sendRegisterRequest(const QString &username, const QString &password,
                                        const QByteArray &faceData)
{
    Q_UNUSED(username);
    Q_UNUSED(password);
    Q_UNUSED(faceData);
}

void QuorvidClient::onSocketReadyRead()
{
}

void QuorvidClient::processResponse(QByteArray &data)
{
    Q_UNUSED(data);
}

void QuorvidClient::onSocketConnected()
{
}

void QuorvidClient::onSocketDisconnected()
{
}

void QuorvidClient::onSocketError(QAbstractSocket::SocketError error)
{
    Q_UNUSED(error);
}
