/*
 * Builds list statements from fuzzed filter and sort texts and runs them against an in-memory
 * SQLite database. The structure and the tables are loaded once, on the first call of instance(),
 * and shared by all inputs. list() has ClauseBuilder make the clauses, run() puts a SELECT in
 * front, checkText() examines the text, and only then does SQLite see it. A broken rule ends the
 * process through a trap, which the fuzzer reports together with the input; a failed setup aborts.
 */
#include "DemoDatabase.h"

#include "ClauseBuilder.h"
#include "KSqlite.h"
#include "kivoZip.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>

#include <cstdio>
#include <cstdlib>

namespace {

QByteArray readFile(const char *name)
{
    QFile file(QStringLiteral(KIVO_FUZZ_DIR "/") + QString::fromLatin1(name));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", name);
        std::abort();
    }
    return file.readAll();
}

// Prints the statement and the number of its values, not the values themselves, then stops the
// process.
[[noreturn]] void reject(const QString &why, const SqlText &text)
{
    std::fprintf(stderr, "%s\nSQL: %s\nvalues: %d\n", qPrintable(why), qPrintable(text.sql), int(text.values.size()));
    __builtin_trap();
}

QCoreApplication *application = nullptr;
DemoDatabase *demo = nullptr;

void tearDown()
{
    delete demo;
    demo = nullptr;
    delete application;
    application = nullptr;
}

} // namespace

// Both engine targets: the application object and the database exist before
// the first input, so that the per-input leak check does not count them.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    DemoDatabase::instance();
    return 0;
}

DemoDatabase &DemoDatabase::instance()
{
    if (!demo) {
        // QCoreApplication keeps references to argc and argv, so they must live as long as it
        // does; hence the statics.
        static int argc = 1;
        static char name[] = "fuzz";
        static char *argv[] = {name, nullptr};
        application = new QCoreApplication(argc, argv);
        demo = new DemoDatabase;
        // Registered after Qt's SQL statics exist, so it runs before they
        // end: the connection goes, and the application's end frees the
        // drivers while their table still stands.
        std::atexit(tearDown);
    }
    return *demo;
}

DemoDatabase::~DemoDatabase()
{
    m_db.close();
    // The member's handle must be dropped first, as removeDatabase expects that no QSqlDatabase
    // object still uses the connection.
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("demo"));
}

DemoDatabase::DemoDatabase()
{
    bool ok = false;
    const QByteArray text = kivoZip::uncompressChecked(readFile("corpus/structure/demo.kst"), 1 << 20, &ok);
    if (!ok || m_structure.read(QString::fromUtf8(text)) != ProjectStructure::Ok)
        std::abort();
    // The driver has to be registered before addDatabase can find it by name.
    KSqlite::registerDriver();
    m_db = QSqlDatabase::addDatabase(QString::fromLatin1(KSqlite::driverName), QStringLiteral("demo"));
    // An in-memory database lasts only as long as its connection, so m_db stays open until the
    // destructor.
    m_db.setDatabaseName(QStringLiteral(":memory:"));
    if (!m_db.open())
        std::abort();
    // The split is made at every semicolon, so the schema file must not have one inside a literal
    // or a trigger body.
    for (const QByteArray &statement : readFile("demo-schema.sql").split(';')) {
        // The piece after the last semicolon is blank and is no statement.
        if (statement.trimmed().isEmpty())
            continue;
        QSqlQuery q(m_db);
        if (!q.exec(QString::fromUtf8(statement)))
            std::abort();
    }
}

SqlNames::ObjectLookup DemoDatabase::lookup() const
{
    // The returned function holds this and must not outlive the object.
    return [this](int id) -> const omObject * { return m_structure.objectById(id); };
}

// Walks the text token by token from the start; each match must begin exactly where the last one
// ended, so nothing can be skipped unseen.
void DemoDatabase::checkText(const SqlText &text)
{
    // Matched with case: "SELECT" passes, "select" is rejected.
    static const QSet<QString> keywords{
        QStringLiteral("SELECT"), QStringLiteral("FROM"),  QStringLiteral("WHERE"),  QStringLiteral("AND"),
        QStringLiteral("OR"),     QStringLiteral("IN"),    QStringLiteral("LIKE"),   QStringLiteral("UPPER"),
        QStringLiteral("IS"),     QStringLiteral("NULL"),  QStringLiteral("LEFT"),   QStringLiteral("JOIN"),
        QStringLiteral("ON"),     QStringLiteral("ORDER"), QStringLiteral("BY"),     QStringLiteral("COLLATE"),
        QStringLiteral("LOCALE"), QStringLiteral("BINARY"), QStringLiteral("ASC"),   QStringLiteral("DESC"),
        QStringLiteral("AS")};
    // Quotes and semicolons are not in the grammar, so a literal pasted into a statement stops the
    // run. Words are captured in group 1 for the check below.
    static const QRegularExpression token(
        QStringLiteral("\\s+|([A-Za-z_][A-Za-z0-9_]*)|\\d+(?:\\.\\d*)?|\\.\\d+|<=|>=|==|!=|<>|[()=<>,.?+-]"));
    // Lets "t12", "f0" and "t12_3" pass, but not "title".
    static const QRegularExpression name(QStringLiteral("^[tf]\\d+(_\\d+)?$"));
    int markers = 0;
    for (int at = 0; at < text.sql.size();) {
        const QRegularExpressionMatch m =
            token.match(text.sql, at, QRegularExpression::NormalMatch, QRegularExpression::AnchoredMatchOption);
        // An empty match would leave the position unchanged and loop for ever.
        if (!m.hasMatch() || m.capturedLength() == 0)
            reject(QStringLiteral("character outside the grammar at %1").arg(at), text);
        const QString word = m.captured(1);
        if (!word.isEmpty() && !keywords.contains(word) && !name.match(word).hasMatch())
            reject(QStringLiteral("word \"%1\" in the text").arg(word), text);
        markers += m.captured(0) == QLatin1String("?");
        at += m.capturedLength();
    }
    // "f1 = ? AND f2 IN (?,?)" has three markers and so needs exactly three values.
    if (markers != text.values.size())
        reject(QStringLiteral("%1 markers for the values").arg(markers), text);
}

// The id must name an object of the demo structure; the fuzz targets test that before they call
// list().
void DemoDatabase::run(int objectId, const SqlText &tail)
{
    const QString table = SqlNames::table(object(objectId));
    // Both places take the same name: table t5 gives "SELECT t5.f0 FROM t5", and the tail follows
    // with its values.
    SqlText select(QStringLiteral("SELECT %1.f0 FROM %1").arg(table));
    select.append(tail);
    checkText(select);
    QSqlQuery q(m_db);
    if (select.exec(q))
        return;
    const QString error = q.lastError().databaseText();
    // SQLite adds details such as the name to these messages, so they are searched for as parts.
    // The pattern error depends on the bound LIKE value, not on the statement's text.
    static const QStringList answers{QStringLiteral("no such column"), QStringLiteral("no such table"),
                                     QStringLiteral("pattern too complex")};
    for (const QString &answer : answers) {
        if (error.contains(answer))
            return;
    }
    reject(QStringLiteral("refused: ") + error, select);
}

void DemoDatabase::list(int objectId, const QString &filter, const QString &sort)
{
    const ClauseBuilder builder(lookup());
    const QString alias = SqlNames::table(object(objectId));
    // Both start at -1, so a flag still at -1 afterwards means that the filter set none.
    int locateFlag = -1, locateId = -1;
    const SqlText conditions = builder.where(objectId, filter, alias, locateFlag, locateId);
    if (locateFlag != -1 && locateFlag != 0)
        __builtin_trap();
    const SqlText tail = builder.orderBy(objectId, alias, sort, ClauseBuilder::withWhere(conditions));
    // A tail marked invalid ends the call without a statement and does not count as a failure.
    if (tail.valid)
        run(objectId, tail);
}
