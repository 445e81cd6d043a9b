#ifndef SERVERCONFIG_H
#define SERVERCONFIG_H

#include <QHostAddress>
#include <QString>

struct ServerConfig
{
    QHostAddress address = QHostAddress(QHostAddress::LocalHost);
    quint16 port = 8101;
    QString dataDirectory;
    QString auditLogFile;        // empty: standard error
    double threshold = -1.0;     // negative: the face engine's default
    int maxFailures = 5;         // failed logins in a row before a lockout
    int lockoutSeconds = 300;
    int frameTimeoutMs = 30000;  // silence allowed in the middle of a frame
    int idleTimeoutMs = 15 * 60 * 1000; // silence allowed between requests
    int maxConnections = 1024;
    int maxPendingPerConnection = 4; // requests read ahead of their answers
    int workerThreads = 0;       // 0: one per core, at least 2
};

#endif // SERVERCONFIG_H
