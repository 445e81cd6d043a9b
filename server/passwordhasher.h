#ifndef PASSWORDHASHER_H
#define PASSWORDHASHER_H

#include <QByteArray>
#include <QString>

// argon2id password hashes in libsodium's self-describing string form.
namespace PasswordHasher {

// OWASP's minimum for argon2id: 19 MiB of memory, 2 passes.
inline constexpr unsigned long long opsLimit = 2;
inline constexpr size_t memLimit = 19u * 1024 * 1024;

// Call once before any other function; false when libsodium cannot start.
bool initialise();

// Empty when hashing failed (out of memory).
QByteArray hash(const QString &password);

// Constant time in the password; a malformed hash never verifies.
bool verify(const QByteArray &hash, const QString &password);

// A valid hash of a random password, verified against for unknown users so
// that they cost as much time as known ones.
QByteArray decoyHash();

} // namespace PasswordHasher

#endif // PASSWORDHASHER_H
