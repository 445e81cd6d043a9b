#ifndef USERSTORE_H
#define USERSTORE_H

#include <QByteArray>
#include <QDateTime>
#include <QString>

// Registered users and failed-login counters in one SQLite file. WAL with
// synchronous=FULL: a registration is on disk before it is answered.
// Used from the thread that opened it only.
class UserStore
{
public:
    struct User
    {
        QString name;
        QByteArray passwordHash;
        QByteArray faceTemplate;
        QString templateKind;
    };

    struct Failures
    {
        int count = 0;
        qint64 lockedUntil = 0; // milliseconds since the epoch, 0 when not locked
    };

    enum class AddResult { Added, NameTaken, Error };

    explicit UserStore(const QString &connectionName = QStringLiteral("quorvid-users"));
    ~UserStore();
    UserStore(const UserStore &) = delete;
    UserStore &operator=(const UserStore &) = delete;

    // Opens (creating if needed) users.sqlite in directory.
    bool open(const QString &directory);
    QString errorString() const { return error; }

    bool find(const QString &name, User *user);
    AddResult add(const User &user);

    Failures failures(const QString &name);
    void setFailures(const QString &name, const Failures &failures);
    void clearFailures(const QString &name);

private:
    bool exec(const QString &statement);

    QString connection;
    QString error;
};

#endif // USERSTORE_H
