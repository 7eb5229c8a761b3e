/*
 * Gives one SQLite connection Unicode-aware text comparison, case mapping and LIKE.
 * KSqliteExtensions::install() registers the static callbacks here, and SQLite then calls them
 * while it runs statements on that connection. The collation callbacks turn raw bytes into an
 * ordering of -1, 0 or 1. The SQL functions read their arguments from sqlite3_value objects and
 * leave the answer in the context. State lives in two places: a QCollator owned by each LOCALE
 * registration, and a parsed LIKE pattern that SQLite keeps beside the pattern argument between
 * rows.
 */
#include "KSqliteExtensions.h"

#include <QCollator>
#include <QVector>

#include <sqlite3.h>

#include <cstring>
#include <memory>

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

// Reduces a comparison result of any size to -1, 0 or 1, the range that compareNoCase() promises
// its callers.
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

// Plain byte order, where a text that is a prefix of the other comes first: for "ab" and "abc" the
// two shared bytes are equal, so sign(2 - 3) gives -1. It returns 0 only for identical bytes.
int binaryOrder(int lenA, const void *a, int lenB, const void *b)
{
    const int n = std::memcmp(a, b, size_t(qMin(lenA, lenB)));
    if (n != 0)
        return sign(n);
    return sign(lenA - lenB);
}

int localeUtf8(void *collator, int lenA, const void *a, int lenB, const void *b)
{
    // Identical bytes are equal under any locale, so this common case skips building two strings
    // and calling the collator.
    if (lenA == lenB && std::memcmp(a, b, size_t(lenA)) == 0)
        return 0;
    const int c = static_cast<QCollator *>(collator)->compare(utf8Text(a, lenA), utf8Text(b, lenB));
    // A tie in the collator falls back to byte order, so two different texts never compare as 0
    // and an index or UNIQUE constraint using LOCALE keeps them apart.
    return c != 0 ? sign(c) : binaryOrder(lenA, a, lenB, b);
}

int localeUtf16(void *collator, int lenA, const void *a, int lenB, const void *b)
{
    const QString sa = utf16Text(a, lenA);
    const QString sb = utf16Text(b, lenB);
    if (sa == sb)
        return 0;
    const int c = static_cast<QCollator *>(collator)->compare(sa, sb);
    // Same tie rule as in localeUtf8(), but over UTF-16 code units.
    return c != 0 ? sign(c) : sign(sa.compare(sb));
}

void deleteCollator(void *collator)
{
    delete static_cast<QCollator *>(collator);
}

// One body for upper() and lower(), chosen at compile time by the template argument. Numbers
// arrive as their text form, since sqlite3_value_text() converts them.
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
    // The byte count is asked for after sqlite3_value_text(), because that call may convert the
    // value and so change its length.
    const QString in = QString::fromUtf8(reinterpret_cast<const char *>(text),
                                         sqlite3_value_bytes(argv[0]));
    const QByteArray out = (Upper ? in.toUpper() : in.toLower()).toUtf8();
    // The length comes from the mapped text, which can differ from the input: upper-casing "ß"
    // gives the two letters "SS". SQLITE_TRANSIENT makes SQLite copy the bytes before out is
    // destroyed.
    sqlite3_result_text(ctx, out.constData(), out.size(), SQLITE_TRANSIENT);
}

// A LIKE pattern read once: folded code points, and the two wildcards.
struct LikePattern
{
    // Negative values cannot collide with code points, so wildcards and literal characters share
    // one token list.
    enum : int { AnyRun = -1, AnyOne = -2 };
    QVector<int> tokens;
    uint escape = 0;      // 0: none
    bool broken = false;  // ends in a lone escape character: matches nothing
};

// Turns the pattern into one token per character or wildcard. With escape "\", the pattern a\%_
// becomes "a", a literal "%", AnyOne. The caller owns the returned object.
LikePattern *readLikePattern(const QString &text, uint escape)
{
    auto *pattern = new LikePattern;
    pattern->escape = escape;
    const QVector<uint> chars = text.toUcs4();
    // An escape character that is also a wildcard loses the wildcard meaning.
    const bool percentIsWild = escape != '%';
    const bool underscoreIsWild = escape != '_';
    for (int i = 0; i < chars.size(); ++i) {
        const uint c = chars.at(i);
        if (escape && c == escape) {
            if (++i >= chars.size()) {
                pattern->broken = true;
                break;
            }
            pattern->tokens.append(int(QChar::toCaseFolded(chars.at(i))));
        } else if (c == '%' && percentIsWild) {
            // A run of "%" means the same as a single one, so a%%b is stored as "a", AnyRun, "b"
            // and the matcher has fewer steps to retry.
            if (pattern->tokens.isEmpty() || pattern->tokens.last() != LikePattern::AnyRun)
                pattern->tokens.append(LikePattern::AnyRun);
        } else if (c == '_' && underscoreIsWild) {
            pattern->tokens.append(LikePattern::AnyOne);
        } else {
            pattern->tokens.append(int(QChar::toCaseFolded(c)));
        }
    }
    return pattern;
}

void deleteLikePattern(void *pattern)
{
    delete static_cast<LikePattern *>(pattern);
}

// Wildcard match with one step back to the last "%": time bounded by
// pattern length times text length, no recursion.
bool likeMatches(const LikePattern &pattern, const QVector<uint> &text)
{
    if (pattern.broken)
        return false;
    const QVector<int> &p = pattern.tokens;
    int pi = 0;
    int ti = 0;
    int starP = -1;
    int starT = 0;
    while (ti < text.size()) {
        // On "%", remember its place and first try to let it cover nothing; each later mismatch
        // makes it cover one more character. For tokens %, a, b and text "aab": the first "a"
        // matches, then "b" fails against the second "a", so pi returns to 1 and ti to 1. Now "a"
        // and "b" match, and both ends are reached together.
        if (pi < p.size() && p.at(pi) == LikePattern::AnyRun) {
            starP = pi++;
            starT = ti;
        } else if (pi < p.size()
                   && (p.at(pi) == LikePattern::AnyOne || uint(p.at(pi)) == QChar::toCaseFolded(text.at(ti)))) {
            ++pi;
            ++ti;
        } else if (starP >= 0) {
            pi = starP + 1;
            ti = ++starT;
        } else {
            return false;
        }
    }
    // The text is used up, so what remains of the pattern may only be "%", which also matches
    // nothing. This lets "ab" match ab% but not ab_.
    while (pi < p.size() && p.at(pi) == LikePattern::AnyRun)
        ++pi;
    return pi == p.size();
}

// like(pattern, text [, escape]): SQLite's LIKE with Unicode case folding.
void likeFunction(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    sqlite3 *db = sqlite3_context_db_handle(ctx);
    // Passing -1 reads the limit without changing it. The check comes before any parsing, so an
    // overlong pattern costs no memory here.
    if (sqlite3_value_bytes(argv[0]) > sqlite3_limit(db, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1)) {
        sqlite3_result_error(ctx, "LIKE or GLOB pattern too complex", -1);
        return;
    }
    uint escape = 0;
    if (argc == 3) {
        const unsigned char *e = sqlite3_value_text(argv[2]);
        if (!e)
            return; // NULL escape: NULL
        const QVector<uint> chars = QString::fromUtf8(reinterpret_cast<const char *>(e),
                                                      sqlite3_value_bytes(argv[2])).toUcs4();
        // Counted in code points, not bytes, so a Cyrillic letter is accepted as the escape
        // although it takes two bytes in UTF-8.
        if (chars.size() != 1) {
            sqlite3_result_error(ctx, "ESCAPE expression must be a single character", -1);
            return;
        }
        escape = chars.first();
    }
    const unsigned char *patternText = sqlite3_value_text(argv[0]);
    const unsigned char *text = sqlite3_value_text(argv[1]);
    if (!patternText || !text)
        return; // NULL on either side: NULL
    // The pattern read for an earlier row of the statement, while it stays the same.
    const auto *cached = static_cast<const LikePattern *>(sqlite3_get_auxdata(ctx, 0));
    std::unique_ptr<LikePattern> fresh;
    // SQLite ties the cached object to the pattern argument alone. The escape may still differ
    // from row to row, so it is compared here, and a change leads to a new parse.
    if (!cached || cached->escape != escape)
        fresh.reset(readLikePattern(QString::fromUtf8(reinterpret_cast<const char *>(patternText),
                                                      sqlite3_value_bytes(argv[0])), escape));
    const QVector<uint> chars = QString::fromUtf8(reinterpret_cast<const char *>(text),
                                                  sqlite3_value_bytes(argv[1])).toUcs4();
    sqlite3_result_int(ctx, likeMatches(fresh ? *fresh : *cached, chars) ? 1 : 0);
    // Last: SQLite may free it at once.
    if (fresh)
        sqlite3_set_auxdata(ctx, 0, fresh.release(), deleteLikePattern);
}

} // namespace

// Walks both texts while their bytes are ASCII and equal after folding A-Z. "Ab" against "aC" ends
// at the second byte with -1, as "b" is below "c".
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
    // Reached the end of the shorter text with no difference, so length decides: "abc" against
    // "ab" gives 1.
    if (i == n && (i == lenA || i == lenB)) {
        if (lenA == lenB)
            return 0;
        return lenA < lenB ? -1 : 1;
    }
    // Everything before i was ASCII, so i stands on a character boundary in both texts and the
    // remainders can be decoded on their own.
    return sign(QString::fromUtf8(a + i, lenA - i)
                    .compare(QString::fromUtf8(b + i, lenB - i), Qt::CaseInsensitive));
}

// Stops at the first failure. Registrations made before it stay on the connection, so a caller
// that gets false has a partly equipped connection.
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

    // SQLITE_DETERMINISTIC promises the same result for the same arguments, which SQLite requires
    // of functions used in index expressions and which lets it evaluate constant calls once.
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
    rc = sqlite3_create_function_v2(db, "upper", 1, flags, nullptr, caseFunction<true>, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_create_function_v2(db, "lower", 1, flags, nullptr, caseFunction<false>, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        return fail(rc);
    // The LIKE operator calls like() with two arguments, or three when ESCAPE is given. SQLite
    // looks functions up by name and argument count, so both forms must be replaced or they would
    // fold differently.
    for (int args : {2, 3}) {
        rc = sqlite3_create_function_v2(db, "like", args, flags, nullptr, likeFunction, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK)
            return fail(rc);
    }
    return true;
}
