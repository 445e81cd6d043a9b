/*
 * Turns decoded requests into answers. Validation and store access run on this object's thread,
 * while face and password work runs on a thread pool whose results return as queued calls. A login
 * goes through login, a worker, finishLogin, settleLogin and answer. A registration goes through
 * registration, a worker, finishRegistration and answer. loginsAtWork and heldLogins are per-name
 * counts, never touched inside worker lambdas, that keep logins in progress within the failures
 * left before lockout.
 */
#include "authservice.h"

#include "auditlog.h"
#include "connection.h"
#include "faceengine.h"
#include "messages.h"
#include "passwordhasher.h"
#include "userstore.h"

#include <QDateTime>
#include <QThread>

namespace {

// What a face-capture problem tells the user, and the audit reason for it.
QString captureMessage(FaceEngine::Status status)
{
    // Both callers pass only statuses other than Ok. Unreadable and Ok share the unreadable
    // message.
    switch (status) {
    case FaceEngine::Status::NoFace:
        return Messages::noFace();
    case FaceEngine::Status::SeveralFaces:
        return Messages::severalFaces();
    case FaceEngine::Status::TooSmall:
        return Messages::faceTooSmall();
    case FaceEngine::Status::Unreadable:
    case FaceEngine::Status::Ok:
        break;
    }
    return Messages::imageUnreadable();
}

// Follows the same mapping as captureMessage, but gives the audit reason.
QString captureReason(FaceEngine::Status status)
{
    switch (status) {
    case FaceEngine::Status::NoFace:
        return QStringLiteral("no-face");
    case FaceEngine::Status::SeveralFaces:
        return QStringLiteral("several-faces");
    case FaceEngine::Status::TooSmall:
        return QStringLiteral("face-too-small");
    case FaceEngine::Status::Unreadable:
    case FaceEngine::Status::Ok:
        break;
    }
    return QStringLiteral("image-unreadable");
}

} // namespace

AuthService::AuthService(const ServerConfig &config, const FaceEngine *engine, UserStore *store,
                         AuditLog *audit, QObject *parent)
    : QObject(parent)
    , config(config)
    , engine(engine)
    , store(store)
    , audit(audit)
    , faceThreshold(config.threshold >= 0 ? config.threshold : engine->defaultThreshold())
{
    // A thread count of zero or less means the ideal thread count, with at least 2.
    pool.setMaxThreadCount(config.workerThreads > 0 ? config.workerThreads
                                                    : qMax(2, QThread::idealThreadCount()));
    // Workers keep their loaded cascades; an idle pool costs only memory.
    pool.setExpiryTimeout(-1);
}

AuthService::~AuthService()
{
    waitForIdle();
}

void AuthService::waitForIdle()
{
    pool.waitForDone();
}

// The order of the checks decides the message given: a blank name, a name over 64 UTF-16 units,
// control, format or separator characters, an empty password, then a password over 1024 UTF-8
// bytes. An empty result means the request is valid.
QString AuthService::validationProblem(const AuthRequest &request) const
{
    if (request.username.trimmed().isEmpty())
        return Messages::emptyName();
    if (request.username.size() > 64)
        return Messages::badName();
    for (const QChar c : request.username) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format
            || c.category() == QChar::Separator_Line || c.category() == QChar::Separator_Paragraph)
            return Messages::badName();
    }
    if (request.password.isEmpty())
        return Messages::emptyPassword();
    if (request.password.toUtf8().size() > 1024)
        return Messages::longPassword();
    return QString();
}

void AuthService::handle(Connection *connection, quint64 sequence, const AuthRequest &request)
{
    Job job;
    job.connection = connection;
    job.peer = connection->peer();
    job.sequence = sequence;
    job.request = request;
    job.clock.start();

    const QString problem = validationProblem(request);
    if (!problem.isEmpty()) {
        // Invalid input is answered at once. It never reaches the store and is not counted as a
        // failed login.
        answer(job, false, problem, QStringLiteral("refused"), QStringLiteral("invalid-input"));
        return;
    }
    // Any type other than register is handled as a login.
    if (request.type == QLatin1String("register"))
        registration(std::move(job));
    else
        login(std::move(job));
}

void AuthService::recordRejected(Connection *connection, const QString &type, const QString &message)
{
    Q_UNUSED(message);
    // The audit line has no user name and 0 ms.
    audit->record(connection->peer(), type, QString(), QStringLiteral("rejected"),
                  QStringLiteral("malformed-request"), 0);
}

void AuthService::login(Job job)
{
    const QString &name = job.request.username;
    const UserStore::Failures failures = store->failures(name);
    // A locked-out name is answered before any work is done and adds no further failure.
    if (failures.lockedUntil > QDateTime::currentMSecsSinceEpoch()) {
        answer(job, false, Messages::lockedOut(), QStringLiteral("refused"), QStringLiteral("locked-out"));
        return;
    }
    // Parallel connections must not get more guesses than the lockout
    // allows: attempts beyond what is left wait for those at work.
    const int atWork = loginsAtWork.value(name);
    // For example, with maxFailures 3, one failure stored and two logins at work, 1+2 >= 3, so the
    // job is held. finishLogin later runs it through login again, where the lockout check is
    // repeated.
    if (config.maxFailures > 0 && failures.count + atWork >= config.maxFailures) {
        heldLogins[name].append(std::move(job));
        return;
    }
    ++loginsAtWork[name];

    UserStore::User user;
    // A stored user whose template kind differs from the engine's is treated like an unknown name.
    const bool known = store->find(name, &user) && user.templateKind == engine->kind();
    const double threshold = faceThreshold;
    const FaceEngine *faces = engine;
    // The worker gets copies of the job, the user, the threshold and the engine pointer. It never
    // touches the store or the per-name counts.
    pool.start([this, job, user, known, threshold, faces]() {
        Outcome outcome = Outcome::Success;
        QString message = Messages::loginSucceeded();
        QString reason = QStringLiteral("ok");

        // Every credential path costs the same work: face, then password,
        // then the comparison, so timing tells nothing either.
        const FaceEngine::Result probe = faces->probe(job.request.faceData);
        if (probe.status != FaceEngine::Status::Ok) {
            outcome = Outcome::CaptureProblem;
            message = captureMessage(probe.status);
            reason = captureReason(probe.status);
        } else {
            const bool passwordOk = PasswordHasher::verify(
                    known ? user.passwordHash : PasswordHasher::decoyHash(), job.request.password);
            // Unknown names get -1, and any negative distance counts as a mismatch.
            const double distance = known ? faces->distance(user.faceTemplate, probe.features) : -1.0;
            // The reason keeps the first cause only: unknown user, then wrong password, then face
            // mismatch, as in face-mismatch(87.3).
            if (!known)
                reason = QStringLiteral("unknown-user");
            else if (!passwordOk)
                reason = QStringLiteral("wrong-password");
            else if (distance < 0 || distance > threshold)
                reason = QStringLiteral("face-mismatch(%1)").arg(distance, 0, 'f', 1);
            if (!known || !passwordOk || distance < 0 || distance > threshold) {
                outcome = Outcome::Refused;
                message = Messages::invalidCredentials();
            } else {
                reason = QStringLiteral("ok(%1)").arg(distance, 0, 'f', 1);
            }
        }
        // The result is handed back to this object's thread, where the store and the counts are
        // updated.
        QMetaObject::invokeMethod(this, [this, job, outcome, message, reason]() {
            finishLogin(job, outcome, message, reason);
        }, Qt::QueuedConnection);
    });
}

void AuthService::finishLogin(const Job &job, Outcome outcome, const QString &message,
                              const QString &reason)
{
    const QString &name = job.request.username;
    // Settled before the count drops, so held logins re-run next see the failure just written.
    settleLogin(job, outcome, message, reason);

    if (--loginsAtWork[name] <= 0)
        loginsAtWork.remove(name);
    // take empties the name's queue. Each job re-enters login, which may hold it again or refuse
    // it as locked out.
    const QList<Job> held = heldLogins.take(name);
    for (const Job &waiting : held)
        login(waiting);
}

void AuthService::settleLogin(const Job &job, Outcome outcome, const QString &message,
                              const QString &reason)
{
    const QString &name = job.request.username;
    if (outcome == Outcome::Success) {
        // A read first: a synced delete on every login would cost a disk flush.
        const UserStore::Failures failures = store->failures(name);
        if (failures.count != 0 || failures.lockedUntil != 0)
            store->clearFailures(name);
        answer(job, true, message, QStringLiteral("success"), reason);
        return;
    }
    if (outcome == Outcome::Refused) {
        // Counted for unknown names too, so a lockout reveals nothing.
        UserStore::Failures failures = store->failures(name);
        // An expired lock resets both the count and the time, so counting starts afresh.
        if (failures.lockedUntil != 0 && failures.lockedUntil <= QDateTime::currentMSecsSinceEpoch())
            failures = UserStore::Failures();
        ++failures.count;
        // With maxFailures 5, the fifth failure resets the count to 0 and sets lockedUntil to now
        // plus lockoutSeconds*1000.
        if (config.maxFailures > 0 && failures.count >= config.maxFailures) {
            failures.count = 0;
            failures.lockedUntil = QDateTime::currentMSecsSinceEpoch() + config.lockoutSeconds * qint64(1000);
        }
        store->setFailures(name, failures);
    }
    // Capture problems are answered as refused but are not counted as failures.
    answer(job, false, message, QStringLiteral("refused"), reason);
}

void AuthService::registration(Job job)
{
    UserStore::User existing;
    // Checked early to spare the work. store->add checks again, because a second registration for
    // the name may finish first.
    if (store->find(job.request.username, &existing)) {
        answer(job, false, Messages::nameTaken(), QStringLiteral("refused"), QStringLiteral("name-taken"));
        return;
    }
    const FaceEngine *faces = engine;
    pool.start([this, job, faces]() {
        const FaceEngine::Result enrolment = faces->enrol(job.request.faceData);
        if (enrolment.status != FaceEngine::Status::Ok) {
            const FaceEngine::Status status = enrolment.status;
            QMetaObject::invokeMethod(this, [this, job, status]() {
                answer(job, false, captureMessage(status), QStringLiteral("refused"), captureReason(status));
            }, Qt::QueuedConnection);
            return;
        }
        // Hashing also runs on the worker. An empty hash is answered as hash-failed.
        const QByteArray hash = PasswordHasher::hash(job.request.password);
        const QByteArray faceTemplate = enrolment.features;
        QMetaObject::invokeMethod(this, [this, job, hash, faceTemplate]() {
            finishRegistration(job, hash, faceTemplate);
        }, Qt::QueuedConnection);
    });
}

void AuthService::finishRegistration(const Job &job, const QByteArray &passwordHash,
                                     const QByteArray &faceTemplate)
{
    if (passwordHash.isEmpty()) {
        answer(job, false, Messages::serverError(), QStringLiteral("error"), QStringLiteral("hash-failed"));
        return;
    }
    UserStore::User user;
    user.name = job.request.username;
    user.passwordHash = passwordHash;
    user.faceTemplate = faceTemplate;
    user.templateKind = engine->kind();
    // Committed (and synced) before the answer goes out.
    switch (store->add(user)) {
    case UserStore::AddResult::Added:
        answer(job, true, Messages::registrationSucceeded(), QStringLiteral("success"), QStringLiteral("ok"));
        break;
    case UserStore::AddResult::NameTaken:
        answer(job, false, Messages::nameTaken(), QStringLiteral("refused"), QStringLiteral("name-taken"));
        break;
    case UserStore::AddResult::Error:
        answer(job, false, Messages::serverError(), QStringLiteral("error"), QStringLiteral("store-failed"));
        break;
    }
}

void AuthService::answer(const Job &job, bool success, const QString &message, const QString &outcome,
                         const QString &reason)
{
    // The milliseconds run from when handle started the clock, so time spent held or queued is
    // included.
    audit->record(job.peer, job.request.type, job.request.username, outcome, reason,
                  job.clock.elapsed());
    // The client may have gone meanwhile; its answer then has nowhere to go.
    if (job.connection)
        job.connection->deliver(job.sequence, Connection::responseFrame(job.request.type, success, message));
}
