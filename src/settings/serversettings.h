#ifndef SERVERSETTINGS_H
#define SERVERSETTINGS_H

#include <QtGlobal>

// The server endpoint as kept in the per-user settings store. Every key and
// default lives here, so no key text is written twice.
namespace ServerSettings {

inline constexpr char organization[] = "QuorvidTeam";
inline constexpr char application[] = "QuorvidAccess";

// Written and read by the settings dialog.
inline constexpr char dialogAddressKey[] = "服务器地址";
inline constexpr char dialogPortKey[] = "服务器端口";

// Written by the main window after an accepted dialog; never read.
inline constexpr char windowAddressKey[] = "ServerAddress";
inline constexpr char windowPortKey[] = "ServerPort";

// Loopback, so the bundled reference server is found out of the box.
inline constexpr char defaultAddress[] = "127.0.0.1";
inline constexpr quint16 defaultPort = 8101;

} // namespace ServerSettings

#endif // SERVERSETTINGS_H
