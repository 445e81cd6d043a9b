/*
 * Redirects the user and system scope paths of QSettings, for both native and INI formats, into a
 * temporary directory while the object lives, and reads back the store named by ServerSettings'
 * organization and application. QStandardPaths test mode is switched on here and the destructor
 * leaves it on.
 */
#include "isolatedsettings.h"

#include "serversettings.h"

#include <QSettings>
#include <QStandardPaths>

IsolatedSettings::IsolatedSettings()
{
    // Q_ASSERT is compiled out in release builds, where an invalid directory goes unchecked.
    Q_ASSERT(m_directory.isValid());
    QStandardPaths::setTestModeEnabled(true);
    for (auto format : {QSettings::NativeFormat, QSettings::IniFormat}) {
        QSettings::setPath(format, QSettings::UserScope, m_directory.path());
        // System scope gets its own subdirectory so its files never share a path with the user
        // scope.
        QSettings::setPath(format, QSettings::SystemScope, m_directory.path() + "/system");
    }
}

IsolatedSettings::~IsolatedSettings()
{
    // Leave the process pointing at a directory that exists no more rather
    // than at the user's store.
    for (auto format : {QSettings::NativeFormat, QSettings::IniFormat}) {
        QSettings::setPath(format, QSettings::UserScope, m_directory.path() + "/gone");
        QSettings::setPath(format, QSettings::SystemScope, m_directory.path() + "/gone");
    }
}

QString IsolatedSettings::storeFileName() const
{
    // A fresh QSettings is built on each call, so the name reflects the paths in force at that
    // moment.
    return QSettings(ServerSettings::organization, ServerSettings::application).fileName();
}

QStringList IsolatedSettings::keys() const
{
    QStringList keys = QSettings(ServerSettings::organization, ServerSettings::application).allKeys();
    keys.sort();
    return keys;
}
