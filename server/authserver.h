#ifndef AUTHSERVER_H
#define AUTHSERVER_H

#include "serverconfig.h"

#include <QObject>
#include <QString>

#include <memory>

class AuditLog;
class AuthService;
class Connection;
class FaceEngine;
class QTcpServer;
class UserStore;

// The listener: accepts connections on the event loop's thread and wires
// each one to the request handler.
class AuthServer : public QObject
{
    Q_OBJECT

public:
    explicit AuthServer(const ServerConfig &config, QObject *parent = nullptr);
    ~AuthServer() override;

    // Opens the store and the audit log, loads the face engine, listens.
    bool start();
    QString errorString() const { return error; }
    // "listening on ADDRESS:PORT", with the port actually bound.
    QString listeningText() const;
    quint16 port() const;
    int connectionCount() const { return connections; }

signals:
    void connectionFinished();

private slots:
    void onServerNewConnection();
    void onConnectionFinished(Connection *connection);

private:
    ServerConfig config;
    QString error;
    QTcpServer *tcpServer;
    std::unique_ptr<AuditLog> audit;
    std::unique_ptr<UserStore> store;
    std::unique_ptr<FaceEngine> engine;
    AuthService *service = nullptr;
    int connections = 0;
};

#endif // AUTHSERVER_H
