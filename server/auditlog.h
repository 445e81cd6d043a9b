#ifndef AUDITLOG_H
#define AUDITLOG_H

#include <QFile>
#include <QMutex>
#include <QString>

// One line per request: time, peer, type, user name, outcome, reason and
// milliseconds. Passwords and image bytes are never handed to it.
class AuditLog
{
public:
    AuditLog();
    // Appends to fileName; empty: standard error.
    bool open(const QString &fileName);

    void record(const QString &peer, const QString &type, const QString &userName,
                const QString &outcome, const QString &reason, qint64 milliseconds);

    // Makes a user-supplied text safe for one log line.
    static QString quoted(const QString &text);

private:
    QFile file;
    QMutex mutex;
};

#endif // AUDITLOG_H
