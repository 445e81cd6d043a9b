// Server figures on loopback, bounded loops only: one face verification,
// logins per second with 1, 8 and 32 clients, memory per idle connection.
#include "frame.h"
#include "lbphfaceengine.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(p * (values.size() - 1) + 0.5));
    return values[index];
}

// Scales the picture to a height of 360 and centres it on a mid-grey 480x360 canvas, then encodes
// it as JPEG. The copy needs the scaled width to be at most 480, which holds only for sources no
// wider than 4:3.
QByteArray picture480x360(const QString &file)
{
    const cv::Mat image = cv::imread(file.toStdString(), cv::IMREAD_COLOR);
    cv::Mat canvas(360, 480, CV_8UC3, cv::Scalar(128, 128, 128));
    cv::Mat scaled;
    const double scale = 360.0 / image.rows;
    cv::resize(image, scaled, cv::Size(), scale, scale, cv::INTER_AREA);
    scaled.copyTo(canvas(cv::Rect((480 - scaled.cols) / 2, 0, scaled.cols, scaled.rows)));
    std::vector<uchar> jpeg;
    cv::imencode(".jpg", canvas, jpeg);
    return QByteArray(reinterpret_cast<const char *>(jpeg.data()), int(jpeg.size()));
}

// Takes the number after the VmRSS: label, which is in kB. For "VmRSS:   12345 kB" it returns
// 12345. It returns -1 if the file cannot be opened or has no such line.
qint64 residentKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// A client that logs in again as soon as each answer is in.
class LoginClient
{
public:
    // remaining and latencies are shared by every client in a round. Each request takes one from
    // remaining, and each answer adds one latency. Sending begins when the socket connects.
    LoginClient(quint16 port, const QByteArray &frame, int *remaining, std::vector<double> *latencies)
        : frame(frame), remaining(remaining), latencies(latencies)
    {
        QObject::connect(&socket, &QTcpSocket::connected, [this] { next(); });
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] { onReadyRead(); });
        socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    }
    bool idle() const { return !inFlight; }
    int failures = 0;

private:
    void next()
    {
        // Once the shared budget is spent the client stops and stays idle. This is how a round
        // ends without any client knowing the total.
        if (*remaining <= 0)
            return;
        --*remaining;
        inFlight = true;
        clock.start();
        socket.write(frame);
    }
    void onReadyRead()
    {
        // An answer can arrive over several reads, so bytes pile up until examine sees a complete
        // response frame. The buffer is then cleared whole, which relies on having only one
        // request outstanding.
        buffer += socket.readAll();
        const Frame::Examination response = Frame::examine(buffer, Frame::responseMagic);
        if (response.status != Frame::Examination::Complete)
            return;
        latencies->push_back(clock.nsecsElapsed() / 1e6);
        // Refused logins still give a latency. failures counts only answers whose success flag is
        // false.
        if (!QJsonDocument::fromJson(response.json).object().value("success").toBool())
            ++failures;
        buffer.clear();
        inFlight = false;
        next();
    }

    QTcpSocket socket;
    QByteArray frame;
    QByteArray buffer;
    QElapsedTimer clock;
    int *remaining;
    std::vector<double> *latencies;
    bool inFlight = false;
};

// Runs the event loop until predicate holds. A timeout exits the whole program with status 1
// rather than printing partial figures.
template<typename Predicate>
void waitFor(Predicate predicate, int timeoutMs, const char *what)
{
    if (!QTest::qWaitFor(predicate, timeoutMs)) {
        std::fprintf(stderr, "bench_server: timed out waiting for %s\n", what);
        std::exit(1);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QString data = QStringLiteral(QUORVID_TEST_DATA);
    const QByteArray enrolPicture = picture480x360(data + "/face-hopper.jpg");
    const QByteArray loginPicture = picture480x360(data + "/face-hopper-2.jpg");

    // 1. One verification: detection, description and comparison.
    {
        LbphFaceEngine engine;
        // The template enrolled from the first picture is compared with probes of the second.
        const QByteArray faceTemplate = engine.enrol(enrolPicture).features;
        std::vector<double> times;
        for (int i = 0; i < 60; ++i) {
            QElapsedTimer clock;
            clock.start();
            const FaceEngine::Result probe = engine.probe(loginPicture);
            const double distance = engine.distance(faceTemplate, probe.features);
            times.push_back(clock.nsecsElapsed() / 1e6);
            if (probe.status != FaceEngine::Status::Ok || distance < 0)
                std::printf("verification failed\n");
        }
        // The remaining 59 timings are the ones reported.
        times.erase(times.begin()); // the first call loads the cascade
        std::printf("face verification 480x360: median %.1f ms, p95 %.1f ms (%zu runs)\n",
                    percentile(times, 0.5), percentile(times, 0.95), times.size());
    }

    QTemporaryDir dir;
    QProcess server;
    // Port 0 lets the system choose the port. A max-failures of 0 disables both lockout and
    // holding in AuthService, so the repeated logins as one user are never refused for that.
    server.start(QStringLiteral(QUORVID_SERVER_PROGRAM),
                 {"--listen", "127.0.0.1:0", "--data", dir.path(), "--max-failures", "0",
                  "--audit-log", dir.filePath("audit.log")});
    // The first line the server writes must be the listening text, because the bound port is
    // parsed from it.
    if (!server.waitForStarted() || !server.waitForReadyRead(20000))
        return 1;
    const QRegularExpressionMatch match = QRegularExpression("listening on 127\\.0\\.0\\.1:(\\d+)")
                                                  .match(QString::fromUtf8(server.readLine()));
    const quint16 port = quint16(match.captured(1).toUInt());

    // 2. Logins per second with 1, 8 and 32 clients.
    {
        // A throwaway client with a budget of one registers the user. It is destroyed when the
        // block ends, after its answer is in.
        std::vector<double> unused;
        int one = 1;
        LoginClient registrar(port, Frame::encode(Frame::requestMagic,
                                                  Frame::requestJson("register", "grace", "pw", enrolPicture.size()),
                                                  enrolPicture), &one, &unused);
        waitFor([&] { return unused.size() == 1; }, 20000, "the registration");
    }
    const QByteArray loginFrame = Frame::encode(
            Frame::requestMagic, Frame::requestJson("login", "grace", "pw", loginPicture.size()), loginPicture);
    for (int clients : {1, 8, 32}) {
        // Each round sends at least 64 logins and at least 6 per client: 64 for 1 and 8 clients,
        // and 192 for 32.
        int remaining = std::max(64, clients * 6);
        const int total = remaining;
        std::vector<double> latencies;
        std::vector<std::unique_ptr<LoginClient>> pool;
        QElapsedTimer clock;
        clock.start();
        // Clients draw from one budget, so faster ones send more of the round.
        for (int i = 0; i < clients; ++i)
            pool.push_back(std::make_unique<LoginClient>(port, loginFrame, &remaining, &latencies));
        waitFor([&] { return int(latencies.size()) == total; }, 120000, "the logins");
        // The rate is measured from the creation of the first client, so connecting time is
        // included.
        const double seconds = clock.nsecsElapsed() / 1e9;
        int failures = 0;
        for (const auto &client : pool)
            failures += client->failures;
        std::printf("logins, %2d clients: %.1f logins/s, p50 %.1f ms, p95 %.1f ms (%d logins, %d refused)\n",
                    clients, latencies.size() / seconds, percentile(latencies, 0.5),
                    percentile(latencies, 0.95), int(latencies.size()), failures);
    }

    // 3. Memory per idle connection.
    {
        const qint64 before = residentKiB(server.processId());
        std::vector<std::unique_ptr<QTcpSocket>> idle;
        for (int i = 0; i < 500; ++i) {
            idle.push_back(std::make_unique<QTcpSocket>());
            idle.back()->connectToHost(QStringLiteral("127.0.0.1"), port);
        }
        waitFor([&] {
            return std::all_of(idle.begin(), idle.end(), [](const auto &s) {
                return s->state() == QAbstractSocket::ConnectedState;
            });
        }, 20000, "the idle connections");
        // One more exchange: the server has taken every connection before it.
        std::vector<double> latencies;
        int one = 1;
        LoginClient last(port, loginFrame, &one, &latencies);
        waitFor([&] { return latencies.size() == 1; }, 20000, "the last login");
        const qint64 after = residentKiB(server.processId());
        // The whole change in RSS, including anything the last login allocated, is divided by 500.
        std::printf("idle connections: %.1f KiB each (RSS %lld -> %lld KiB for 500)\n",
                    (after - before) / 500.0, before, after);
    }

    // On Unix this sends SIGTERM, then waits with QProcess's default timeout.
    server.terminate();
    server.waitForFinished();
    return 0;
}
