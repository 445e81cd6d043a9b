#ifndef TERMINATIONSIGNALS_H
#define TERMINATIONSIGNALS_H

// Turns SIGTERM and SIGINT into QCoreApplication::quit(), so a server stopped
// by its run script or from a terminal leaves its event loop and closes its
// database in order. Call once, after the application object exists.
bool quitOnTerminationSignals();

#endif // TERMINATIONSIGNALS_H
