#ifndef ISOLATEDSETTINGS_H
#define ISOLATEDSETTINGS_H

#include <QString>
#include <QTemporaryDir>

// Points every QSettings object of the process at a fresh temporary
// directory while it lives, so a test never sees the user's own store.
// Create it before the code under test creates any QSettings.
class IsolatedSettings
{
public:
    IsolatedSettings();
    ~IsolatedSettings();
    IsolatedSettings(const IsolatedSettings &) = delete;
    IsolatedSettings &operator=(const IsolatedSettings &) = delete;

    QString directory() const { return m_directory.path(); }
    // The file behind QSettings("QuorvidTeam", "QuorvidAccess").
    QString storeFileName() const;
    // Every key of the client's store, in sorted order.
    QStringList keys() const;

private:
    QTemporaryDir m_directory;
};

#endif // ISOLATEDSETTINGS_H
