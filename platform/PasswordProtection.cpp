/*
 * Turns a clear password into a marked text value and back, using AES-256-GCM and a key file.
 * protect and unprotect both get the key from loadKey, which on Unix creates the file if allowed
 * and then reads it back, and pass it to aesGcm for the cipher work. The key is read from disk for
 * each call and not cached; a mutex covers its creation and reading. Failures travel up as false,
 * with a text in the optional error string, and key and plain text buffers are wiped on the way
 * out.
 */
#include "PasswordProtection.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QStandardPaths>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstring>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Serves both as the prefix of stored values and as authenticated data in aesGcm, so changing it
// cuts off the values already stored.
const char marker[] = "KPROT1:";
// These three sizes fix the layout of key file and stored value; unprotect cuts the value apart by
// them.
const int keySize = 32;
const int nonceSize = 12;
const int tagSize = 16;

QString tr(const char *text)
{
    return QCoreApplication::translate("PasswordProtection", text);
}

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

// Keys never stay in freed memory.
struct SecretBytes {
    QByteArray bytes;
    // Runs on early returns too, so callers need no wiping of their own on error paths.
    ~SecretBytes()
    {
        if (!bytes.isEmpty())
            OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
    }
};

// Serialises making the key within the process; between processes the key
// file is published with link(), so the first one made wins.
QMutex s_keyMutex;

#ifdef Q_OS_UNIX
// Checks owner and mode on the open descriptor, not the path, so the file that was checked is the
// one read. A symbolic link as the last path component is refused.
bool readKeyFile(const QByteArray &path, QByteArray *key, QString *error)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        setError(error, tr("Cannot read the password key %1: %2")
                            .arg(QString::fromLocal8Bit(path), QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    struct stat st;
    // Anything but a regular file skips the read and ends in the "damaged" error below.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok && st.st_uid != ::geteuid()) {
        setError(error, tr("The password key %1 belongs to another user").arg(QString::fromLocal8Bit(path)));
        ::close(fd);
        return false;
    }
    if (ok && (st.st_mode & 077) != 0) {
        // Someone widened it: take it back to the owner alone.
        qWarning("PasswordProtection: %s was readable by others; set to 0600", path.constData());
        ok = ::fchmod(fd, 0600) == 0;
    }
    // One byte more than a key holds, so a longer file shows: 33 bytes read is not 32 and is
    // rejected, as is a short file.
    key->resize(keySize + 1);
    ssize_t got = ok ? ::read(fd, key->data(), size_t(key->size())) : -1;
    ::close(fd);
    if (got != keySize) {
        OPENSSL_cleanse(key->data(), size_t(key->size()));
        key->clear();
        setError(error, tr("The password key %1 is damaged").arg(QString::fromLocal8Bit(path)));
        return false;
    }
    key->resize(keySize);
    return true;
}

// Writes the key under a temporary name in the same folder and links it to its final name only
// when complete, so a reader does not meet a half-written key. Losing the race to another process
// counts as success.
bool createKeyFile(const QByteArray &path, QString *error)
{
    // The process id keeps processes apart; a leftover of that name is removed first, since O_EXCL
    // would fail on it.
    const QByteArray temp = path + ".new." + QByteArray::number(qint64(::getpid()));
    ::unlink(temp.constData());
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        setError(error, tr("Cannot create the password key %1: %2")
                            .arg(QString::fromLocal8Bit(path), QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    unsigned char key[keySize];
    bool ok = RAND_bytes(key, keySize) == 1;
    // The umask can take bits away from the mode given to open, so it is set again here. fsync
    // comes before the link, so the final name is given to data already flushed.
    ok = ok && ::fchmod(fd, 0600) == 0 && ::write(fd, key, keySize) == keySize && ::fsync(fd) == 0;
    OPENSSL_cleanse(key, keySize);
    ok = (::close(fd) == 0) && ok;
    // link() refuses to replace a key another process published meanwhile.
    if (ok && ::link(temp.constData(), path.constData()) != 0 && errno != EEXIST)
        ok = false;
    // unlink may change errno, so the value for the message is kept first.
    const int saved = errno;
    ::unlink(temp.constData());
    if (!ok) {
        setError(error, tr("Cannot create the password key %1: %2")
                            .arg(QString::fromLocal8Bit(path), QString::fromLocal8Bit(std::strerror(saved))));
        return false;
    }
    return true;
}
#endif

// Only protect passes create as true. When unprotect finds no key it must fail, because a newly
// made key could not open an existing value.
bool loadKey(bool create, QByteArray *key, QString *error)
{
#ifdef Q_OS_UNIX
    // Held from the existence check to the read: threads share a process id and so would use the
    // same temporary file.
    QMutexLocker lock(&s_keyMutex);
    const QString path = PasswordProtection::keyFilePath();
    const QByteArray native = QFile::encodeName(path);
    if (!QFileInfo::exists(path)) {
        if (!create) {
            setError(error, tr("The password key %1 is missing").arg(path));
            return false;
        }
        const QString folder = QFileInfo(path).absolutePath();
        if (!QDir().mkpath(folder)) {
            setError(error, tr("Cannot create the folder %1").arg(folder));
            return false;
        }
        if (!createKeyFile(native, error))
            return false;
    }
    // Read back even after creating it: if another process published its key first, that key is
    // the one to use.
    return readKeyFile(native, key, error);
#else
    // Without a Unix key file, marked values and new passwords fail here; empty and clear ones
    // return before loadKey is called.
    Q_UNUSED(create);
    Q_UNUSED(key);
    setError(error, tr("Password protection is not available on this system"));
    return false;
#endif
}

// One routine for both directions: tag is written when encrypting and must hold the expected tag
// when decrypting.
bool aesGcm(bool encrypt, const QByteArray &key, const QByteArray &nonce, const QByteArray &in,
            QByteArray *out, QByteArray *tag)
{
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    if (!ctx)
        return false;
    const auto *k = reinterpret_cast<const unsigned char *>(key.constData());
    const auto *iv = reinterpret_cast<const unsigned char *>(nonce.constData());
    // The marker is authenticated too: a value cannot be moved to another format.
    const auto *aad = reinterpret_cast<const unsigned char *>(marker);
    const int aadLen = int(sizeof(marker) - 1);
    // GCM adds no padding, so the output is as long as the input.
    out->resize(in.size());
    int len = 0;
    int total = 0;
    bool ok;
    if (encrypt) {
        // The cipher is chosen first, then the nonce length, and only then are key and nonce set.
        // An update with a null output feeds in authenticated data and must come before the text.
        ok = EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
             && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, nonceSize, nullptr) == 1
             && EVP_EncryptInit_ex(ctx, nullptr, nullptr, k, iv) == 1
             && EVP_EncryptUpdate(ctx, nullptr, &len, aad, aadLen) == 1
             && EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char *>(out->data()), &len,
                                  reinterpret_cast<const unsigned char *>(in.constData()), in.size()) == 1;
        total = len;
        ok = ok && EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char *>(out->data()) + total, &len) == 1;
        total += ok ? len : 0;
        tag->resize(tagSize);
        ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, tagSize, tag->data()) == 1;
    } else {
        ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
             && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, nonceSize, nullptr) == 1
             && EVP_DecryptInit_ex(ctx, nullptr, nullptr, k, iv) == 1
             && EVP_DecryptUpdate(ctx, nullptr, &len, aad, aadLen) == 1
             && EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char *>(out->data()), &len,
                                  reinterpret_cast<const unsigned char *>(in.constData()), in.size()) == 1;
        total = len;
        ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, tagSize, tag->data()) == 1;
        // Final checks the tag: a wrong key or a changed byte fails here.
        ok = ok && EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char *>(out->data()) + total, &len) == 1;
        total += ok ? len : 0;
    }
    EVP_CIPHER_CTX_free(ctx);
    // Decryption writes plain text before the tag has been checked, so the output is wiped and
    // emptied on failure and unverified bytes do not reach the caller.
    if (!ok) {
        OPENSSL_cleanse(out->data(), size_t(out->size()));
        out->clear();
        return false;
    }
    out->resize(total);
    return true;
}

} // namespace

QString PasswordProtection::keyFilePath()
{
    const QString overridden = QString::fromLocal8Bit(qgetenv("KIVO_PASSWORD_KEY_FILE"));
    if (!overridden.isEmpty())
        return overridden;
    QString config = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME"));
    // A relative XDG_CONFIG_HOME is treated like an unset one.
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return config + QStringLiteral("/KivoManager/password.key");
}

// Looks at the prefix only; whether the value really opens is found out by unprotect.
bool PasswordProtection::isProtected(const QString &stored)
{
    return stored.startsWith(QLatin1String(marker));
}

QString PasswordProtection::protect(const QString &password, QString *error)
{
    if (password.isEmpty())
        return password;
    SecretBytes key;
    if (!loadKey(true, &key.bytes, error))
        return QString();
    // A nonce must not repeat under the same GCM key, so each call draws a new one. The same
    // password therefore gives a different stored value each time.
    QByteArray nonce(nonceSize, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char *>(nonce.data()), nonceSize) != 1) {
        setError(error, tr("No random numbers for the password protection"));
        return QString();
    }
    SecretBytes plain;
    plain.bytes = password.toUtf8();
    QByteArray cipher;
    QByteArray tag;
    if (!aesGcm(true, key.bytes, nonce, plain.bytes, &cipher, &tag)) {
        setError(error, tr("The password could not be protected"));
        return QString();
    }
    // An 8-byte password gives 12 + 8 + 16 = 36 bytes, which is 48 Base64 characters, or 55 with
    // the marker.
    return QLatin1String(marker) + QString::fromLatin1((nonce + cipher + tag).toBase64());
}

QString PasswordProtection::unprotect(const QString &stored, bool *ok, QString *error)
{
    if (ok)
        *ok = true;
    if (!isProtected(stored))
        return stored;
    // From here on every early return reports failure; only a verified value sets it back to true.
    if (ok)
        *ok = false;
    const QString body = stored.mid(int(sizeof(marker) - 1));
    const auto decoded = QByteArray::fromBase64Encoding(body.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    const QByteArray &raw = decoded.decoded;
    // Nonce and tag alone take 28 bytes, so less cannot be valid. Encoding again must give the
    // same text, because Base64 can spell the same bytes in several ways: "QR==" carries the same
    // byte as "QQ==".
    if (decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok || raw.size() < nonceSize + tagSize
        || QString::fromLatin1(raw.toBase64()) != body) {
        setError(error, tr("The protected password is damaged"));
        return QString();
    }
    const QByteArray nonce = raw.left(nonceSize);
    QByteArray tag = raw.right(tagSize);
    // Of 36 bytes, 0 to 11 are the nonce, 12 to 19 the cipher text and 20 to 35 the tag.
    const QByteArray cipher = raw.mid(nonceSize, raw.size() - nonceSize - tagSize);
    SecretBytes key;
    if (!loadKey(false, &key.bytes, error))
        return QString();
    SecretBytes plain;
    if (!aesGcm(false, key.bytes, nonce, cipher, &plain.bytes, &tag)) {
        setError(error, tr("The protected password does not open with this user's key"));
        return QString();
    }
    const QString password = QString::fromUtf8(plain.bytes);
    if (ok)
        *ok = true;
    return password;
}
