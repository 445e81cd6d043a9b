#ifndef LOGCAPTURE_H
#define LOGCAPTURE_H

#include <QMutex>
#include <QStringList>

// Collects the lines Qt's default message handler would print, while it
// lives, and still passes them on to the previous handler.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QStringList lines() const;
    void clear();
    bool contains(const QString &line) const { return lines().contains(line); }
    int count(const QString &line) const { return int(lines().count(line)); }
    // The lines that start with prefix, in order.
    QStringList linesStartingWith(const QString &prefix) const;

    // Silences the previous handler, to keep test output short.
    void setQuiet(bool quiet) { m_quiet = quiet; }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message);

    mutable QMutex m_mutex;
    QStringList m_lines;
    bool m_quiet = false;
    QtMessageHandler m_previous = nullptr;
};

#endif // LOGCAPTURE_H
