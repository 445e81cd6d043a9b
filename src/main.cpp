/*
 * Entry point: proxy off before the application exists, then identity, library path and the
 * window.
 */
#include "quorvidclient.h"
#include "startup.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    Startup::disableSystemProxy();

    QApplication app(argc, argv);
    Startup::setApplicationIdentity();
    Startup::addOpenCvSearchPath();

    QuorvidClient window;
    window.show();
    return app.exec();
}
