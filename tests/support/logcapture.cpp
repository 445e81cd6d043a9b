/*
 * Installs a static message handler that appends each formatted message to the one active capture
 * under its mutex and forwards it to the handler installed before, unless quiet. A file-scope
 * pointer tracks the active capture, so only one may exist at a time; destruction restores the
 * previous handler.
 */
#include "logcapture.h"

#include <QMutexLocker>
#include <QtGlobal>

namespace {
LogCapture *activeCapture = nullptr;
}

LogCapture::LogCapture()
{
    // A second capture created while one lives trips this assertion in debug builds.
    Q_ASSERT(!activeCapture);
    activeCapture = this;
    m_previous = qInstallMessageHandler(&LogCapture::handle);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(m_previous);
    // Messages logged after the handler is restored no longer reach this capture.
    activeCapture = nullptr;
}

QStringList LogCapture::lines() const
{
    QMutexLocker locker(&m_mutex);
    // A copy is returned so callers can iterate without holding the lock.
    return m_lines;
}

void LogCapture::clear()
{
    QMutexLocker locker(&m_mutex);
    m_lines.clear();
}

QStringList LogCapture::linesStartingWith(const QString &prefix) const
{
    QMutexLocker locker(&m_mutex);
    QStringList matching;
    for (const QString &line : m_lines) {
        if (line.startsWith(prefix))
            matching.append(line);
    }
    return matching;
}

void LogCapture::handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    LogCapture *capture = activeCapture;
    if (!capture)
        return;
    // Multimedia back ends may log from threads of their own.
    QMutexLocker locker(&capture->m_mutex);
    // qFormatLogMessage applies the current message pattern, so lines read as the default handler
    // would print them.
    capture->m_lines.append(qFormatLogMessage(type, context, message));
    if (!capture->m_quiet && capture->m_previous)
        capture->m_previous(type, context, message);
}
