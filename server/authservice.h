#ifndef AUTHSERVICE_H
#define AUTHSERVICE_H

#include "requestdecoder.h"
#include "serverconfig.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QThreadPool>

class AuditLog;
class Connection;
class FaceEngine;
class UserStore;

// Serves login and register requests. The store is used on this object's
// thread only; face and password work runs on a small pool, and its result
// comes back here to be stored and answered.
class AuthService : public QObject
{
    Q_OBJECT

public:
    AuthService(const ServerConfig &config, const FaceEngine *engine, UserStore *store,
                AuditLog *audit, QObject *parent = nullptr);
    ~AuthService() override;

    void handle(Connection *connection, quint64 sequence, const AuthRequest &request);
    // Requests answered by the connection itself, for the audit log.
    void recordRejected(Connection *connection, const QString &type, const QString &message);

    double threshold() const { return faceThreshold; }
    // Lets queued face and password work finish.
    void waitForIdle();

private:
    struct Job
    {
        QPointer<Connection> connection;
        QString peer;
        quint64 sequence = 0;
        AuthRequest request;
        QElapsedTimer clock;
    };

    enum class Outcome { Success, Refused, CaptureProblem, Error };

    void login(Job job);
    void registration(Job job);
    void finishLogin(const Job &job, Outcome outcome, const QString &message, const QString &reason);
    void settleLogin(const Job &job, Outcome outcome, const QString &message, const QString &reason);
    void finishRegistration(const Job &job, const QByteArray &passwordHash, const QByteArray &faceTemplate);
    void answer(const Job &job, bool success, const QString &message, const QString &outcome,
                const QString &reason);
    QString validationProblem(const AuthRequest &request) const;

    const ServerConfig config;
    const FaceEngine *engine;
    UserStore *store;
    AuditLog *audit;
    double faceThreshold;
    QThreadPool pool;
    // Logins per user name at work on the pool, and those held back until
    // they finish: no more guesses run at once than the lockout has left.
    QHash<QString, int> loginsAtWork;
    QHash<QString, QList<Job>> heldLogins;
};

#endif // AUTHSERVICE_H
