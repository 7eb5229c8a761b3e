#include "KSqliteExtensions.h"

#include <QCollator>

#include <sqlite3.h>

#include <cstring>

namespace {

QString utf8Text(const void *data, int len)
{
    return QString::fromUtf8(static_cast<const char *>(data), len);
}

QString utf16Text(const void *data, int len)
{
    // len counts bytes; SQLite hands UTF-16 in the machine's byte order here.
    return QString(static_cast<const QChar *>(data), len / int(sizeof(QChar)));
}

int sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

int noCaseUtf8(void *, int lenA, const void *a, int lenB, const void *b)
{
    return KSqliteExtensions::compareNoCase(static_cast<const char *>(a), lenA,
                                            static_cast<const char *>(b), lenB);
}

int noCaseUtf16(void *, int lenA, const void *a, int lenB, const void *b)
{
    return sign(utf16Text(a, lenA).compare(utf16Text(b, lenB), Qt::CaseInsensitive));
}

int binaryOrder(int lenA, const void *a, int lenB, const void *b)
{
    const int n = std::memcmp(a, b, size_t(qMin(lenA, lenB)));
    if (n != 0)
        return sign(n);
    return sign(lenA - lenB);
}

int localeUtf8(void *collator, int lenA, const void *a, int lenB, const void *b)
{
    if (lenA == lenB && std::memcmp(a, b, size_t(lenA)) == 0)
        return 0;
    const int c = static_cast<QCollator *>(collator)->compare(utf8Text(a, lenA), utf8Text(b, lenB));
    return c != 0 ? sign(c) : binaryOrder(lenA, a, lenB, b);
}

int localeUtf16(void *collator, int lenA, const void *a, int lenB, const void *b)
{
    const QString sa = utf16Text(a, lenA);
    const QString sb = utf16Text(b, lenB);
    if (sa == sb)
        return 0;
    const int c = static_cast<QCollator *>(collator)->compare(sa, sb);
    return c != 0 ? sign(c) : sign(sa.compare(sb));
}

void deleteCollator(void *collator)
{
    delete static_cast<QCollator *>(collator);
}

template <bool Upper>
void caseFunction(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    if (argc != 1 || sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    const unsigned char *text = sqlite3_value_text(argv[0]);
    if (!text) { // out of memory while converting
        sqlite3_result_error_nomem(ctx);
        return;
    }
    const QString in = QString::fromUtf8(reinterpret_cast<const char *>(text),
                                         sqlite3_value_bytes(argv[0]));
    const QByteArray out = (Upper ? in.toUpper() : in.toLower()).toUtf8();
    sqlite3_result_text(ctx, out.constData(), out.size(), SQLITE_TRANSIENT);
}

} // namespace

int KSqliteExtensions::compareNoCase(const char *a, int lenA, const char *b, int lenB)
{
    // ASCII prefix without building strings; the rest through Unicode folding.
    int i = 0;
    const int n = qMin(lenA, lenB);
    for (; i < n; ++i) {
        const uchar ca = uchar(a[i]);
        const uchar cb = uchar(b[i]);
        if (ca >= 0x80 || cb >= 0x80)
            break;
        const uchar la = (ca >= 'A' && ca <= 'Z') ? uchar(ca + 32) : ca;
        const uchar lb = (cb >= 'A' && cb <= 'Z') ? uchar(cb + 32) : cb;
        if (la != lb)
            return la < lb ? -1 : 1;
    }
    if (i == n && (i == lenA || i == lenB)) {
        if (lenA == lenB)
            return 0;
        return lenA < lenB ? -1 : 1;
    }
    return sign(QString::fromUtf8(a + i, lenA - i)
                    .compare(QString::fromUtf8(b + i, lenB - i), Qt::CaseInsensitive));
}

bool KSqliteExtensions::install(sqlite3 *db, const QLocale &locale, QString *error)
{
    auto fail = [&](int rc) {
        if (error)
            *error = QString::fromUtf8(sqlite3_errmsg(db)) + QStringLiteral(" (")
                     + QString::fromUtf8(sqlite3_errstr(rc)) + QLatin1Char(')');
        return false;
    };

    // NOCASE for both text encodings: SQLite picks a collation by name and
    // encoding, and its built-in ASCII NOCASE would otherwise win for UTF-8.
    int rc = sqlite3_create_collation_v2(db, "NOCASE", SQLITE_UTF8, nullptr, noCaseUtf8, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_create_collation_v2(db, "NOCASE", SQLITE_UTF16, nullptr, noCaseUtf16, nullptr);
    if (rc != SQLITE_OK)
        return fail(rc);

    // One collator per encoding and connection: a connection is used by one
    // thread at a time, and SQLite frees each collator with its collation.
    auto *collator8 = new QCollator(locale);
    rc = sqlite3_create_collation_v2(db, "LOCALE", SQLITE_UTF8, collator8, localeUtf8, deleteCollator);
    if (rc != SQLITE_OK) {
        delete collator8; // not taken over when registration fails
        return fail(rc);
    }
    auto *collator16 = new QCollator(locale);
    rc = sqlite3_create_collation_v2(db, "LOCALE", SQLITE_UTF16, collator16, localeUtf16, deleteCollator);
    if (rc != SQLITE_OK) {
        delete collator16;
        return fail(rc);
    }

    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
    rc = sqlite3_create_function_v2(db, "upper", 1, flags, nullptr, caseFunction<true>, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_create_function_v2(db, "lower", 1, flags, nullptr, caseFunction<false>, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        return fail(rc);
    return true;
}
