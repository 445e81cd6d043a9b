/*
 * Keeps registered users and per-name failed-login counters in a SQLite database reached through a
 * named Qt SQL connection. open must succeed before the other methods, because they all look up
 * that connection by name. The destructor closes and removes it. Failures land in the error field
 * that errorString returns, but find and failures report a failed query the same way as a missing
 * row.
 */
#include "userstore.h"

#include <QDir>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

UserStore::UserStore(const QString &connectionName)
    : connection(connectionName)
{
}

UserStore::~UserStore()
{
    {
        // The handle is scoped so it is released before removeDatabase, which warns while a handle
        // to the connection is still alive.
        QSqlDatabase db = QSqlDatabase::database(connection, false);
        if (db.isOpen())
            db.close();
    }
    if (QSqlDatabase::contains(connection))
        QSqlDatabase::removeDatabase(connection);
}

bool UserStore::exec(const QString &statement)
{
    QSqlQuery query(QSqlDatabase::database(connection));
    if (!query.exec(statement)) {
        error = query.lastError().text();
        return false;
    }
    return true;
}

bool UserStore::open(const QString &directory)
{
    // mkpath also returns true when the directory already exists.
    if (!QDir().mkpath(directory)) {
        error = QStringLiteral("cannot create data directory %1").arg(directory);
        return false;
    }
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
    db.setDatabaseName(QDir(directory).filePath(QStringLiteral("users.sqlite")));
    if (!db.open()) {
        error = db.lastError().text();
        return false;
    }
    QSqlQuery mode(db);
    if (!mode.exec(QStringLiteral("PRAGMA journal_mode=WAL")) || !mode.next()
        || mode.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0) {
        error = QStringLiteral("cannot switch the database to WAL mode");
        return false;
    }
    // The && chain stops at the first failing statement and leaves its text in error. IF NOT
    // EXISTS keeps existing data on a later open.
    return exec(QStringLiteral("PRAGMA synchronous=FULL"))
        && exec(QStringLiteral("PRAGMA busy_timeout=5000"))
        && exec(QStringLiteral("CREATE TABLE IF NOT EXISTS users ("
                               " name TEXT PRIMARY KEY NOT NULL,"
                               " password_hash TEXT NOT NULL,"
                               " face_template BLOB NOT NULL,"
                               " template_kind TEXT NOT NULL,"
                               " created_at INTEGER NOT NULL)"))
        && exec(QStringLiteral("CREATE TABLE IF NOT EXISTS login_failures ("
                               " name TEXT PRIMARY KEY NOT NULL,"
                               " failures INTEGER NOT NULL,"
                               " locked_until INTEGER NOT NULL)"));
}

bool UserStore::find(const QString &name, User *user)
{
    QSqlQuery query(QSqlDatabase::database(connection));
    query.prepare(QStringLiteral("SELECT password_hash, face_template, template_kind"
                                 " FROM users WHERE name = ?"));
    query.addBindValue(name);
    // An unknown name and a failed query both return false without setting error, and user is left
    // untouched.
    if (!query.exec() || !query.next())
        return false;
    user->name = name;
    user->passwordHash = query.value(0).toByteArray();
    user->faceTemplate = query.value(1).toByteArray();
    user->templateKind = query.value(2).toString();
    return true;
}

UserStore::AddResult UserStore::add(const User &user)
{
    QSqlQuery query(QSqlDatabase::database(connection));
    query.prepare(QStringLiteral("INSERT OR IGNORE INTO users"
                                 " (name, password_hash, face_template, template_kind, created_at)"
                                 " VALUES (?, ?, ?, ?, ?)"));
    query.addBindValue(user.name);
    // password_hash is a TEXT column, so the hash bytes are bound as a Latin-1 string.
    query.addBindValue(QString::fromLatin1(user.passwordHash));
    query.addBindValue(user.faceTemplate);
    query.addBindValue(user.templateKind);
    // created_at is in seconds since the epoch, while Failures::lockedUntil is in milliseconds.
    query.addBindValue(QDateTime::currentSecsSinceEpoch());
    if (!query.exec()) {
        error = query.lastError().text();
        return AddResult::Error;
    }
    // INSERT OR IGNORE skips a row whose name already exists as primary key, so zero affected rows
    // means NameTaken. Registering the same name twice gives NameTaken, not Error.
    return query.numRowsAffected() == 1 ? AddResult::Added : AddResult::NameTaken;
}

UserStore::Failures UserStore::failures(const QString &name)
{
    Failures result;
    QSqlQuery query(QSqlDatabase::database(connection));
    query.prepare(QStringLiteral("SELECT failures, locked_until FROM login_failures WHERE name = ?"));
    query.addBindValue(name);
    // With no row, or a failed query, the defaults stay: count 0 and not locked.
    if (query.exec() && query.next()) {
        result.count = query.value(0).toInt();
        result.lockedUntil = query.value(1).toLongLong();
    }
    return result;
}

void UserStore::setFailures(const QString &name, const Failures &failures)
{
    QSqlQuery query(QSqlDatabase::database(connection));
    // name is the primary key, so REPLACE overwrites this name's row, and the caller must pass the
    // complete new state.
    query.prepare(QStringLiteral("INSERT OR REPLACE INTO login_failures (name, failures, locked_until)"
                                 " VALUES (?, ?, ?)"));
    query.addBindValue(name);
    query.addBindValue(failures.count);
    query.addBindValue(failures.lockedUntil);
    // A failure here only sets error, because the method returns nothing.
    if (!query.exec())
        error = query.lastError().text();
}

void UserStore::clearFailures(const QString &name)
{
    QSqlQuery query(QSqlDatabase::database(connection));
    query.prepare(QStringLiteral("DELETE FROM login_failures WHERE name = ?"));
    query.addBindValue(name);
    // Deleting a name with no row is not an error, so this can be called after every successful
    // login.
    if (!query.exec())
        error = query.lastError().text();
}
