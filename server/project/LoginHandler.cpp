/*
 * Checks a login against the users table, reads that user's rights and data, and puts together the
 * members of the login reply. The table and column names are made from the ids the manager holds
 * (t for an object, f for a field), while login, password and record ids are bound as values. The
 * check, the user data and the rights share one WHERE clause, so they match users by the same
 * rule. Nothing is kept between calls: each method reads the manager's present state, and callers
 * pass the results on to the reply.
 */
#include "LoginHandler.h"

#include "DBManager.h"
#include "Str.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>

namespace {

// Values are bound by position, so their order must be that of the question marks in the text.
// After a false return the reason is still in the query's lastError().
bool runQuery(QSqlQuery &query, const QString &text, const QVariantList &values)
{
    if (!query.prepare(text))
        return false;
    for (const QVariant &value : values)
        query.addBindValue(value);
    return query.exec();
}

} // namespace

LoginHandler::LoginHandler(const DBManager *manager)
    : m_manager(manager)
{
}

QString LoginHandler::condition(int fieldId, const QString &value)
{
    // Stored texts compare exactly, whatever collation the column declares.
    const QString field = QStringLiteral("f%1").arg(fieldId);
    // An empty login or password also matches a column that was never filled. For field 3 this
    // gives "(f3 = ? COLLATE BINARY OR f3 IS NULL)": still one placeholder, so the number of bound
    // values does not depend on the input.
    if (value.isEmpty())
        return QStringLiteral("(%1 = ? COLLATE BINARY OR %1 IS NULL)").arg(field);
    return QStringLiteral("(%1 = ? COLLATE BINARY)").arg(field);
}

// Appends login, then password, to values, in the order of the two placeholders. A caller that
// binds more values of its own has to keep to the order in the whole statement.
QString LoginHandler::whereClause(const QString &login, const QString &password,
                                  QVariantList *values) const
{
    *values << login << password;
    return QStringLiteral(" WHERE %1 AND %2")
        .arg(condition(m_manager->loginFid(), login), condition(m_manager->passwordFid(), password));
}

LoginHandler::Check LoginHandler::checkUser(const QString &login, const QString &password, QString *reason) const
{
    m_manager->writeDebug(QStringLiteral("authUser %1/%2").arg(m_manager->loginFid()).arg(m_manager->passwordFid()));
    // Without a login or password field there is nothing to compare with, which counts as a
    // refusal and not as a check that could not run.
    if (m_manager->loginFid() == -1 || m_manager->passwordFid() == -1)
        return Refused;
    // The row count statement comes from the relay; before it has docked
    // there is none and nobody can be checked.
    const QString rowCount = m_manager->statementTemplate(Str::sqlKeySC());
    // The marker is where the table name goes; a text without it, the empty one included, cannot
    // be used.
    if (!rowCount.contains(QLatin1String("%1"))) {
        m_manager->writeDebug(QStringLiteral("!q.exec"));
        if (reason)
            *reason = QStringLiteral("no statement templates from the relay yet");
        return Unchecked;
    }
    QVariantList values;
    const QString text = rowCount.arg(QStringLiteral("t%1").arg(m_manager->usersOid()))
        + whereClause(login, password, &values);
    QSqlQuery query(m_manager->database());
    if (!runQuery(query, text, values)) {
        m_manager->writeDebug(QStringLiteral("!q.exec"));
        if (reason)
            *reason = QStringLiteral("the users statement failed: %1").arg(query.lastError().text());
        return Unchecked;
    }
    // From here on the statement has run, so the answer is final: no row, a value that is no
    // number, or a count of 0 all refuse.
    if (!query.next())
        return Refused;
    bool ok = false;
    const qlonglong count = query.value(0).toLongLong(&ok);
    return ok && count > 0 ? Passed : Refused;
}

// Returns the user's captions and values as one text, sorted by caption. Fields of the users
// record itself come from a single SELECT; a path of several steps is followed with one query for
// each step. The result is empty when the settings do not fit, a statement on the users table
// fails or no user matches.
QString LoginHandler::userData(const QString &login, const QString &password) const
{
    const QStringList names = m_manager->userCaptions();
    const QStringList paths = m_manager->userFieldPaths();
    // Captions and paths belong together by index, so lists of different length cannot be paired.
    if (names.size() <= 1 || names.size() != paths.size())
        return QString();

    struct step { int oid; int fid; };
    QVector<QVector<step>> parsed;
    for (const QString &path : paths) {
        QVector<step> steps;
        // Each step must be exactly two numbers, object id and field id. One malformed step gives
        // up the whole result, so no caption is shown with a wrong value.
        for (const QString &part : path.split(Str::sepPair())) {
            const QStringList ids = part.split(Str::sepParts());
            bool okOid = false, okFid = false;
            const int oid = ids.value(0).toInt(&okOid);
            const int fid = ids.value(1).toInt(&okFid);
            if (ids.size() != 2 || !okOid || !okFid)
                return QString();
            steps.append({oid, fid});
        }
        parsed.append(steps);
    }

    // The record id comes first, as the starting point for the longer paths; that is why the
    // reading below begins at column 1.
    QStringList columns{QStringLiteral("f0")};
    for (const QVector<step> &steps : qAsConst(parsed)) {
        if (steps.size() == 1)
            columns << QStringLiteral("f%1").arg(steps.first().fid);
    }
    QVariantList values;
    QSqlQuery query(m_manager->database());
    const QString text = QStringLiteral("SELECT %1 FROM t%2").arg(columns.join(QLatin1Char(','))).arg(m_manager->usersOid())
        + whereClause(login, password, &values) + QStringLiteral(" LIMIT 1");
    if (!runQuery(query, text, values) || !query.next())
        return QString();
    const QVariant recordId = query.value(0);

    QList<QPair<QString, QString>> items;
    // Moves on only for paths of one step, since only those were put into the SELECT. With paths
    // of 1, 2 and 1 steps the columns are f0, fA, fB: the first path reads column 1, the second
    // runs its own queries, the third reads column 2.
    int column = 1;
    for (int i = 0; i < parsed.size(); ++i) {
        const QVector<step> &steps = parsed.at(i);
        QVariant value;
        if (steps.size() == 1) {
            value = query.value(column++);
        } else {
            // The value found by one step is the record id looked up by the next. A missing row or
            // a failed query breaks the chain and leaves a null, which is written as an empty
            // text.
            value = recordId;
            for (const step &s : steps) {
                QSqlQuery follow(m_manager->database());
                if (!runQuery(follow, QStringLiteral("SELECT f%1 FROM t%2 WHERE f0 = ? LIMIT 1").arg(s.fid).arg(s.oid),
                              {value})
                    || !follow.next()) {
                    value = QVariant();
                    break;
                }
                value = follow.value(0);
            }
        }
        // Skipped only now, after its column has been consumed; leaving earlier would shift the
        // values of the captions that follow.
        if (names.at(i) == QLatin1String("~f0"))
            continue;
        items.append({names.at(i), value.isNull() ? QString() : value.toString()});
    }
    // Stable, so equal captions keep the order in which they were configured.
    std::stable_sort(items.begin(), items.end(),
                     [](const QPair<QString, QString> &a, const QPair<QString, QString> &b) { return a.first < b.first; });
    QStringList texts;
    for (const auto &item : qAsConst(items))
        texts << item.first + Str::sepPair() + item.second;
    return texts.join(Str::sepItems());
}

// False means either that there is no such table or that the question failed; only the failure
// text tells the two apart.
bool LoginHandler::rightsTableExists(QString *failure) const
{
    if (m_manager->usersOid() == -1)
        return false;
    QSqlQuery query(m_manager->database());
    if (!runQuery(query, QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE tbl_name = ? AND type = 'table'"),
                  {QStringLiteral("t0_%1").arg(m_manager->usersOid())})) {
        if (failure)
            *failure = QStringLiteral("the rights statement failed: %1").arg(query.lastError().text());
        return false;
    }
    if (!query.next())
        return false;
    return query.value(0).toLongLong() > 0;
}

// Finds the user's record id first, then the rights rows that carry it in f2, and returns their f1
// values as texts. An unknown user, a user without rights and a failed statement all give an empty
// list, so a caller that must tell an error from "no forms" has to pass failure.
QStringList LoginHandler::allowedForms(const QString &login, const QString &password, QString *failure) const
{
    QStringList forms;
    QVariantList values;
    QSqlQuery user(m_manager->database());
    if (!runQuery(user, QStringLiteral("SELECT f0 FROM t%1").arg(m_manager->usersOid())
                            + whereClause(login, password, &values) + QStringLiteral(" LIMIT 1"),
                  values)) {
        if (failure)
            *failure = QStringLiteral("the users statement failed: %1").arg(user.lastError().text());
        return forms;
    }
    if (!user.next())
        return forms;
    QSqlQuery rights(m_manager->database());
    if (!runQuery(rights, QStringLiteral("SELECT f1 FROM t0_%1 WHERE f2 == ?").arg(m_manager->usersOid()),
                  {user.value(0)})) {
        if (failure)
            *failure = QStringLiteral("the rights statement failed: %1").arg(rights.lastError().text());
        return forms;
    }
    while (rights.next())
        forms << rights.value(0).toString();
    return forms;
}

QString LoginHandler::storageJson() const
{
    const fileStorage &storage = m_manager->storage();
    QJsonObject object{{QStringLiteral("n"), storage.n}, {QStringLiteral("t"), storage.t}};
    if (storage.t == 2) {
        object.insert(QStringLiteral("yu"), m_manager->cloudUser());
        object.insert(QStringLiteral("ya"), m_manager->cloudAccess());
        object.insert(QStringLiteral("yd"), storage.d);
    }
    return QString::fromLatin1(qCompress(QJsonDocument(object).toJson(QJsonDocument::Compact)).toBase64());
}

// The reply cache compares this list to decide whether the Storage member is still good. A value
// added to storageJson must be added here too, or the cache would go on sending the old member
// after that value changes.
QStringList LoginHandler::storageValues() const
{
    // Those storageJson writes, no others.
    const fileStorage &storage = m_manager->storage();
    QStringList values{storage.n, QString::number(storage.t)};
    if (storage.t == 2)
        values << m_manager->cloudUser() << m_manager->cloudAccess() << storage.d;
    return values;
}

// A file that cannot be opened gives an empty text, so the reply still carries its member, only
// without content.
QString LoginHandler::promoPage() const
{
    QFile file(m_manager->projectDir().filePath(QStringLiteral("promo.html")));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLatin1(qCompress(file.readAll(), 9).toBase64());
}

// The reply cache writes the same members on its own, in pieces. A key added, renamed or changed
// here needs the same change there, at its place in the key order, for both texts to stay equal.
QMap<QString, QString> LoginHandler::replyMembers(quint8 clientId, const QString &allowedForms,
                                                  const QString &userData) const
{
    QMap<QString, QString> members;
    members.insert(QStringLiteral("AllowedForms"), allowedForms);
    members.insert(QStringLiteral("CID"), QString::number(clientId));
    members.insert(QStringLiteral("Chat"), QString::number(m_manager->properties().Chat ? 1 : 0));
    if (m_manager->promoRequested())
        members.insert(QStringLiteral("P"), promoPage());
    members.insert(QStringLiteral("PageSize"), QString::number(m_manager->pageSize()));
    QStringList resources;
    const QMap<QString, QString> index = m_manager->resourceIndex();
    for (auto it = index.cbegin(); it != index.cend(); ++it)
        resources << it.key() + Str::sepPair() + it.value();
    members.insert(QStringLiteral("Resources"),
                   QString::fromLatin1(resources.join(Str::sepItems()).toUtf8().toBase64()));
    members.insert(QStringLiteral("Storage"), storageJson());
    members.insert(QStringLiteral("Struct"), QString::fromLatin1(m_manager->structureText().toUtf8().toBase64()));
    members.insert(QStringLiteral("Templates"), m_manager->templateOwners().join(QLatin1Char(',')));
    members.insert(QStringLiteral("UserData"), userData);
    members.insert(QStringLiteral("V"), QStringLiteral("6.1"));
    return members;
}

QByteArray LoginHandler::replyJson(const QMap<QString, QString> &members)
{
    // QJsonObject keeps its keys sorted, so the text has them in ascending order.
    QJsonObject object;
    for (auto it = members.cbegin(); it != members.cend(); ++it)
        object.insert(it.key(), it.value());
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}
