/*
 * Writes one audit line per request to a file, or to standard error when no file is named. Writes
 * are unbuffered and made under a mutex, so record can be called from several threads at once.
 * User-supplied fields pass through quoted first, so that a line break in them cannot split one
 * record into two lines.
 */
#include "auditlog.h"

#include <QDateTime>
#include <QMutexLocker>

#include <cstdio>

AuditLog::AuditLog() = default;

bool AuditLog::open(const QString &fileName)
{
    if (file.isOpen())
        file.close();
    // With an empty name the QFile wraps the process's stderr handle, and the name is cleared so
    // that the QFile is not tied to a path left over from an earlier open.
    if (fileName.isEmpty()) {
        file.setFileName(QString());
        return file.open(stderr, QIODevice::WriteOnly | QIODevice::Unbuffered);
    }
    file.setFileName(fileName);
    return file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text | QIODevice::Unbuffered);
}

QString AuditLog::quoted(const QString &text)
{
    QString result = QStringLiteral("\"");
    for (const QChar c : text) {
        if (c == u'"' || c == u'\\')
            result += u'\\' + QString(c);
        else if (c.unicode() < 0x20 || c.unicode() == 0x7f || c.category() == QChar::Separator_Line
                 || c.category() == QChar::Separator_Paragraph)
            result += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            result += c;
    }
    result += u'"';
    return result;
}

void AuditLog::record(const QString &peer, const QString &type, const QString &userName,
                      const QString &outcome, const QString &reason, qint64 milliseconds)
{
    // The timestamp and text are built before the lock is taken. Peer, outcome and reason go in
    // unquoted, so each must be free of spaces and line breaks to keep the fields apart.
    const QString line = QStringLiteral("%1 peer=%2 type=%3 user=%4 outcome=%5 reason=%6 ms=%7\n")
                             .arg(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs), peer,
                                  quoted(type), quoted(userName), outcome, reason)
                             .arg(milliseconds);
    QMutexLocker locker(&mutex);
    // If open failed, each record is dropped without any report.
    if (file.isOpen())
        file.write(line.toUtf8());
}
