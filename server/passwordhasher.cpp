/*
 * Wraps libsodium's argon2id string API: hash yields a self-describing string that verify checks
 * later, and decoyHash keeps one valid hash per process for checking unknown names. initialise
 * must run first.
 */
#include "passwordhasher.h"

#include <sodium.h>

namespace PasswordHasher {

bool initialise()
{
    return sodium_init() >= 0;
}

QByteArray hash(const QString &password)
{
    const QByteArray utf8 = password.toUtf8();
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(out, utf8.constData(), utf8.size(), opsLimit, memLimit,
                              crypto_pwhash_ALG_ARGON2ID13) != 0)
        return QByteArray();
    // crypto_pwhash_str_alg writes a NUL-terminated string, so this constructor stops at the
    // terminator.
    return QByteArray(out);
}

bool verify(const QByteArray &hash, const QString &password)
{
    // A hash of STRBYTES bytes or more cannot be libsodium's NUL-terminated string, so it is
    // refused before the C call reads it.
    if (hash.isEmpty() || hash.size() >= crypto_pwhash_STRBYTES)
        return false;
    const QByteArray utf8 = password.toUtf8();
    return crypto_pwhash_str_verify(hash.constData(), utf8.constData(), utf8.size()) == 0;
}

QByteArray decoyHash()
{
    static const QByteArray decoy = [] {
        unsigned char random[16];
        randombytes_buf(random, sizeof random);
        return hash(QString::fromLatin1(QByteArray(reinterpret_cast<char *>(random), sizeof random).toHex()));
    }();
    return decoy;
}

} // namespace PasswordHasher
