/*
 * Parses command-line options into a ServerConfig, checks each one, sets up termination-signal
 * handling and libsodium, then starts an AuthServer and runs the event loop. A bad option or a
 * failed setup step prints a prefixed message to standard error and exits with status 2 before any
 * socket is listened on. On success the server's listening text goes to standard output and is
 * flushed at once, so it is readable immediately even when output is piped, for instance to learn
 * the port chosen for port 0.
 */
#include "authserver.h"
#include "lbphfaceengine.h"
#include "passwordhasher.h"
#include "serverconfig.h"
#include "terminationsignals.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStandardPaths>
#include <QTextStream>

#include <cstdio>

namespace {

// "ADDRESS:PORT", with IPv6 addresses in brackets: [::1]:8101.
bool parseListen(const QString &text, QHostAddress *address, quint16 *port)
{
    // The last colon separates the port, so colons inside an IPv6 host stay in the host part; a
    // colon at position 0 means an empty host and is refused.
    const int colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return false;
    QString host = text.left(colon);
    // Unbracketed hosts with a colon are refused: "::1:8101" fails, while "[::1]:8101" gives ::1
    // and port 8101.
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    else if (host.contains(QLatin1Char(':')))
        return false;
    bool ok = false;
    // toUInt fails on an empty or non-numeric port; setAddress parses only literal addresses and
    // does not resolve names.
    const uint value = text.mid(colon + 1).toUInt(&ok);
    if (!ok || value > 65535 || !address->setAddress(host))
        return false;
    *port = quint16(value);
    return true;
}

int fail(const QString &message)
{
    QTextStream(stderr) << "quorvid-server: " << message << Qt::endl;
    return 2;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("QuorvidTeam"));
    QCoreApplication::setApplicationName(QStringLiteral("quorvid-server"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUORVID_VERSION));

    ServerConfig config;
    // A temporary engine, built only to show the default threshold in the help text; its
    // constructor still looks for and loads a cascade.
    const double defaultThreshold = LbphFaceEngine().defaultThreshold();

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
            "Reference face-authentication server for the QuorvidAccess client.\n"
            "A reference matcher without liveness detection: not a security product on its own."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption listenOption(QStringLiteral("listen"),
            QStringLiteral("Address and port to listen on (default 127.0.0.1:8101; port 0 picks a free one)."),
            QStringLiteral("ADDR:PORT"), QStringLiteral("127.0.0.1:8101"));
    const QCommandLineOption dataOption(QStringLiteral("data"),
            QStringLiteral("Directory of the user database (default: the user's data location)."),
            QStringLiteral("DIR"));
    const QCommandLineOption thresholdOption(QStringLiteral("threshold"),
            QStringLiteral("Largest face distance accepted as the same person (default %1).").arg(defaultThreshold),
            QStringLiteral("DISTANCE"));
    const QCommandLineOption failuresOption(QStringLiteral("max-failures"),
            QStringLiteral("Failed logins in a row before a user is locked out; 0 never locks (default 5)."),
            QStringLiteral("N"), QStringLiteral("5"));
    const QCommandLineOption lockoutOption(QStringLiteral("lockout-seconds"),
            QStringLiteral("How long a lockout lasts (default 300)."),
            QStringLiteral("SECONDS"), QStringLiteral("300"));
    const QCommandLineOption auditOption(QStringLiteral("audit-log"),
            QStringLiteral("Append the audit log to FILE instead of standard error."),
            QStringLiteral("FILE"));
    parser.addOptions({listenOption, dataOption, thresholdOption, failuresOption, lockoutOption, auditOption});
    parser.process(app);

    if (!parseListen(parser.value(listenOption), &config.address, &config.port))
        return fail(QStringLiteral("--listen wants ADDRESS:PORT, for example 127.0.0.1:8101"));
    // AppDataLocation can be empty on a platform without one, hence the check below.
    config.dataDirectory = parser.isSet(dataOption)
            ? parser.value(dataOption)
            : QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (config.dataDirectory.isEmpty())
        return fail(QStringLiteral("no data directory; give one with --data"));
    config.auditLogFile = parser.value(auditOption);
    bool ok = true;
    // Without --threshold, ServerConfig keeps its own value.
    if (parser.isSet(thresholdOption)) {
        config.threshold = parser.value(thresholdOption).toDouble(&ok);
        if (!ok || config.threshold < 0)
            return fail(QStringLiteral("--threshold wants a number of at least 0"));
    }
    // The option defaults "5" and "300" parse, so these checks fail only on values the user gives.
    config.maxFailures = parser.value(failuresOption).toInt(&ok);
    if (!ok || config.maxFailures < 0)
        return fail(QStringLiteral("--max-failures wants a whole number of at least 0"));
    config.lockoutSeconds = parser.value(lockoutOption).toInt(&ok);
    if (!ok || config.lockoutSeconds < 0)
        return fail(QStringLiteral("--lockout-seconds wants a whole number of at least 0"));

    // Signal handling and libsodium come before the server, so a failure here exits before
    // anything is listened on.
    if (!quitOnTerminationSignals())
        return fail(QStringLiteral("cannot watch for termination signals"));
    if (!PasswordHasher::initialise())
        return fail(QStringLiteral("libsodium could not be initialised"));

    AuthServer server(config);
    if (!server.start())
        return fail(server.errorString());

    std::printf("%s\n", qPrintable(server.listeningText()));
    std::fflush(stdout);
    return app.exec();
}
