/*
 * Owns the listener together with the audit log, the user store, the face engine and the request
 * service. start brings these up in that order and only then listens. Each accepted socket becomes
 * a Connection child of this object. Its request signals go to the AuthService, and its finished
 * signal comes back here to free a slot under maxConnections.
 */
#include "authserver.h"

#include "auditlog.h"
#include "authservice.h"
#include "connection.h"
#include "lbphfaceengine.h"
#include "userstore.h"

#include <QTcpServer>
#include <QTcpSocket>

AuthServer::AuthServer(const ServerConfig &config, QObject *parent)
    : QObject(parent)
    , config(config)
    , tcpServer(new QTcpServer(this))
    , audit(std::make_unique<AuditLog>())
    , store(std::make_unique<UserStore>(QStringLiteral("quorvid-users-%1")
                                            .arg(quintptr(this), 0, 16)))
{
    connect(tcpServer, &QTcpServer::newConnection, this, &AuthServer::onServerNewConnection);
}

AuthServer::~AuthServer()
{
    // Connections and pending work go before the store they answer from.
    tcpServer->close();
    // Connections are deleted before the service, whose destructor waits for its worker pool. Both
    // go before the store, engine and audit members, which are destroyed after this body.
    const QList<Connection *> open = findChildren<Connection *>(QString(), Qt::FindDirectChildrenOnly);
    qDeleteAll(open);
    delete service;
}

bool AuthServer::start()
{
    // The first failure sets error and returns, so nothing listens. service stays null until the
    // engine has loaded.
    if (!audit->open(config.auditLogFile)) {
        error = QStringLiteral("cannot open the audit log %1").arg(config.auditLogFile);
        return false;
    }
    if (!store->open(config.dataDirectory)) {
        error = QStringLiteral("cannot open the user store in %1: %2")
                    .arg(config.dataDirectory, store->errorString());
        return false;
    }
    auto lbph = std::make_unique<LbphFaceEngine>();
    if (!lbph->isValid()) {
        error = QStringLiteral("cannot load the face detector (OpenCV's lbpcascade_frontalface.xml)");
        return false;
    }
    engine = std::move(lbph);
    service = new AuthService(config, engine.get(), store.get(), audit.get());

    tcpServer->setMaxPendingConnections(64);
    if (!tcpServer->listen(config.address, config.port)) {
        error = QStringLiteral("cannot listen on %1:%2: %3")
                    .arg(config.address.toString()).arg(config.port).arg(tcpServer->errorString());
        return false;
    }
    return true;
}

quint16 AuthServer::port() const
{
    return tcpServer->serverPort();
}

QString AuthServer::listeningText() const
{
    const QHostAddress address = tcpServer->serverAddress();
    // IPv6 addresses get brackets so that the port stays separable, as in [::1]:4000.
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
            ? QStringLiteral("[%1]").arg(address.toString())
            : address.toString();
    return QStringLiteral("listening on %1:%2").arg(host).arg(tcpServer->serverPort());
}

void AuthServer::onServerNewConnection()
{
    // Drains every pending socket in one call. One over the limit is reset and freed without a
    // Connection, and the count is left unchanged.
    while (QTcpSocket *socket = tcpServer->nextPendingConnection()) {
        if (connections >= config.maxConnections) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        ++connections;
        auto *connection = new Connection(socket, config, this);
        connect(connection, &Connection::requestReceived, service, &AuthService::handle);
        connect(connection, &Connection::requestRejected, service, &AuthService::recordRejected);
        connect(connection, &Connection::finished, this, &AuthServer::onConnectionFinished);
    }
}

void AuthServer::onConnectionFinished(Connection *connection)
{
    // Runs from the connection's own signal, so deleteLater defers its deletion until control is
    // back in the event loop.
    --connections;
    connection->deleteLater();
    emit connectionFinished();
}
