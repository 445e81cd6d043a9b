// The main window's side of the server settings dialog.

#include "quorvidclient.h"

void QuorvidClient::onServerSettingsTriggered()
{
}
