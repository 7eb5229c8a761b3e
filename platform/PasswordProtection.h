#pragma once

#include <QString>

// Per-user protection of passwords kept in settings files: AES-256-GCM under a
// random key that only this user can read. A protected value is the marker
// "KPROT1:" and the Base64 of nonce, cipher text and tag; any other value is a
// clear password and reads back as it is.
//
// The key file is "KivoManager/password.key" in the user's configuration
// folder ($XDG_CONFIG_HOME or ~/.config off Windows), mode 0600, made on the
// first protect. KIVO_PASSWORD_KEY_FILE names another file (tests).
class PasswordProtection
{
public:
    // The protected form of a password; an empty password stays empty. On
    // failure (no key could be made or read) returns a null QString, never
    // the clear text, and *error says why.
    static QString protect(const QString &password, QString *error = nullptr);

    // The password behind a stored value. A value without the marker is a
    // clear password and comes back unchanged. A marked value that does not
    // open (another user's key, a changed or missing byte) gives a null
    // QString, *ok false and *error; it is never handed on as a password.
    static QString unprotect(const QString &stored, bool *ok = nullptr, QString *error = nullptr);

    // Whether the value carries the marker of the protected form.
    static bool isProtected(const QString &stored);

    static QString keyFilePath();
};
