/*
 * Turns the item texts of a list request into plain fields or chains of steps, reads rows from the
 * database and joins them into reply text. Rows are first read with a cell for each item;
 * resolveChains then fills the cells of chain items by following their steps from the row ids, one
 * query per step. Separate helpers work out paging, look up objects that have a given field, and
 * test whether a reply fits the packet limits. Apart from a reply limit for tests, no state is
 * kept between calls.
 */
#include "ListCore.h"

#include <limits>

#include "DBManager.h"
#include "Germ.h"
#include "PayloadCodec.h"
#include "ProjectServing.h"
#include "RawStatement.h"
#include "Translator.h"
#include "packetUdp.h"
#include "SqlNames.h"
#include "SqlTemplate.h"
#include "Str.h"
#include "omField.h"
#include "omObject.h"

#include <QAtomicInteger>
#include <QLocale>
#include <QRegularExpression>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>

#include <sqlite3.h>

#include <cmath>
#include <limits>

namespace {

// Empty parts are dropped, so doubled or trailing separators go unnoticed and an empty text gives
// an empty list.
QStringList splitSkip(const QString &text, const QString &separator)
{
    return text.split(separator, Qt::SkipEmptyParts);
}

// Separators of the parts of an item and of the halves of a step.
QString partSeparator(ListCore::Grammar grammar)
{
    return grammar == ListCore::Grammar::Child ? Str::sepParts() : Str::sepPair();
}

// The grammars overlap: sepParts divides the parts of a Child item but the halves of a Paged step,
// so a text only makes sense with its own grammar.
QString halfSeparator(ListCore::Grammar grammar)
{
    return grammar == ListCore::Grammar::Child ? Str::sepValue() : Str::sepParts();
}

} // namespace

bool ListCore::isDigits(const QString &text)
{
    // Eighteen digits stay below the qint64 maximum of about 9.2e18, so toLongLong cannot overflow
    // on a text that passes.
    if (text.isEmpty() || text.size() > 18)
        return false;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

// Looser than isDigits: a sign and surrounding blanks are accepted. On failure `value` keeps what
// it held.
bool ListCore::readInteger(const QString &text, qint64 *value)
{
    bool ok = false;
    const qint64 v = text.trimmed().toLongLong(&ok);
    if (ok)
        *value = v;
    return ok;
}

// A single part with two halves is a plain field, of which only the second half, the field id, is
// used. Several parts are kept raw for parseListSteps. After a fault `items` still holds those
// parsed before it.
ListCore::Fault ListCore::parseListItems(const QStringList &itemTexts, Grammar grammar, QVector<Item> *items)
{
    items->clear();
    items->reserve(itemTexts.size());
    for (const QString &text : itemTexts) {
        Item item;
        const QStringList parts = splitSkip(text, partSeparator(grammar));
        if (parts.isEmpty())
            return Fault::WrongFormat;
        if (parts.size() == 1) {
            const QStringList halves = splitSkip(parts.first(), halfSeparator(grammar));
            if (halves.size() == 2) {
                if (!isDigits(halves.at(1)))
                    return Fault::WrongFormat;
                item.plain = true;
                item.fieldId = halves.at(1).toLongLong();
            } else if (grammar == Grammar::Paged) {
                // A lone part without two halves ends a Paged request here; in the Child grammar
                // it is kept as a raw step, and parseListSteps reports it as DataRead.
                return Fault::WrongFormat;
            }
        }
        if (!item.plain)
            item.rawSteps = parts;
        items->append(item);
    }
    return Fault::None;
}

ListCore::Fault ListCore::parseListSteps(Item *item, Grammar grammar)
{
    // Cleared first, so parsing the same item again does not double its steps.
    item->steps.clear();
    for (const QString &raw : qAsConst(item->rawSteps)) {
        const QStringList halves = splitSkip(raw, halfSeparator(grammar));
        Step step;
        if (halves.size() != 2 || !readStepObject(halves.at(0), &step) || !isDigits(halves.at(1)))
            return Fault::DataRead;
        step.fieldId = halves.at(1).toLongLong();
        item->steps.append(step);
    }
    return Fault::None;
}

// The last plain item with field 0 wins, so plain fields 0, 5, 0 give index 2. Without one the
// first item serves as the id, and an empty list gives -1.
int ListCore::idItem(const QVector<Item> &items)
{
    for (int k = items.size() - 1; k >= 0; --k) {
        if (items.at(k).plain && items.at(k).fieldId == 0)
            return k;
    }
    return items.isEmpty() ? -1 : 0;
}

QString ListCore::cellText(const QVariant &value)
{
    if (value.isNull())
        return QString();
    switch (value.userType()) {
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = value.toDouble();
        // Whole numbers below 1e15 are printed through qint64, so 1200000.0 reads "1200000" and
        // cannot come out in exponent form. The finite check comes first because converting
        // infinity or NaN to an integer is undefined.
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15)
            return QString::number(qint64(d));
        return QString::number(d, 'g', QLocale::FloatingPointShortest);
    }
    case QMetaType::QByteArray:
        return QString::fromUtf8(value.toByteArray());
    default:
        return value.toString();
    }
}

QString ListCore::joinRows(const RowTable &rows, const QString &cellSeparator, const QString &rowSeparator)
{
    // Sized once: a table view's text runs to megabytes.
    qint64 size = 0;
    for (const QStringList &row : rows) {
        for (const QString &cell : row)
            size += cell.size() + cellSeparator.size();
        size += rowSeparator.size();
    }
    QString text;
    // The estimate counts a separator after the last cell and row too, so it is slightly high. It
    // is summed in qint64 and capped before the narrowing to int; a longer text would still grow
    // by appending.
    text.reserve(int(qMin<qint64>(size, std::numeric_limits<int>::max() / 2)));
    for (int r = 0; r < rows.size(); ++r) {
        if (r)
            text += rowSeparator;
        const QStringList &row = rows.at(r);
        for (int c = 0; c < row.size(); ++c) {
            // Tested by index and not by whether text exists, so an empty first cell still gets
            // its separator and the columns stay in place.
            if (c)
                text += cellSeparator;
            text += row.at(c);
        }
    }
    return text;
}

bool ListCore::parsePaging(const QString &field, Paging *paging)
{
    *paging = Paging();
    // An empty field is valid and means no paging; `paging` has its defaults by then.
    if (field.isEmpty())
        return true;
    const QStringList parts = splitSkip(field, Str::sepPair());
    if (parts.size() != 2)
        return false;
    qint64 size = 0;
    qint64 offset = 0;
    // A negative offset is an integer like any other: the page number
    // follows it, the rows start at the first.
    if (!readInteger(parts.at(0), &size) || !readInteger(parts.at(1), &offset) || size < 1)
        return false;
    paging->paged = true;
    paging->size = size;
    paging->offset = offset;
    // Size 20 with offset 40 gives page 3. Division truncates towards zero, so offset -5 gives
    // page 1 and offset -40 gives page -1.
    paging->page = offset / size + 1;
    return true;
}

// Moves the paging to the page holding a zero-based position: with size 20, position 45 gives page
// 3 and offset 40. Unpaged requests and negative positions leave it unchanged.
void ListCore::pageOfPosition(qint64 position, Paging *paging)
{
    if (!paging->paged || position < 0)
        return;
    paging->page = position / paging->size + 1;
    paging->offset = (paging->page - 1) * paging->size;
}

const omObject *ListCore::objectWithField(const Germ &g, qint64 objectId, qint64 fieldId)
{
    // Checked before the casts to int, since a narrowed id could match a different object or
    // field.
    if (objectId < 0 || objectId > std::numeric_limits<int>::max() || fieldId < 0 ||
        fieldId > std::numeric_limits<int>::max())
        return nullptr;
    const omObject *object = g.object(int(objectId));
    return SqlNames::hasField(object, int(fieldId)) ? object : nullptr;
}

const omObject *ListCore::objectWithField(const Germ &g, const Step &step)
{
    if (step.fieldId < 0 || step.fieldId > std::numeric_limits<int>::max())
        return nullptr;
    // A step of a chain is reached through a link: no password on it.
    const omObject *named = step.link.isEmpty() ? nullptr : g.objectOfTable(QLatin1Char('t') + step.link);
    // A step with a link carries objectId -1, so the object id is range-checked only when there is
    // no link.
    if (step.link.isEmpty() && (step.objectId < 0 || step.objectId > std::numeric_limits<int>::max()))
        return nullptr;
    const omObject *object = step.link.isEmpty() ? g.linkedObject(int(step.objectId))
                                                 : (named ? g.linkedObject(named->id) : nullptr);
    return SqlNames::hasField(object, int(step.fieldId)) ? object : nullptr;
}

// Digits alone, such as "12", are an object id; "12_3" is a link name. The link is cleared up
// front because objectWithField decides by it which of the two to use.
bool ListCore::readStepObject(const QString &text, Step *step)
{
    static const QRegularExpression linkName(QStringLiteral("^[0-9]+_[0-9]+$"));
    step->link.clear();
    if (isDigits(text)) {
        step->objectId = text.toLongLong();
        return true;
    }
    if (!linkName.match(text).hasMatch())
        return false;
    step->objectId = -1;
    step->link = text;
    return true;
}

// Column c of the statement goes to cell columnItems[c]; the other cells stay empty. With
// columnItems {0, 2} and three items, a result row "7", "x" becomes "7", "", "x". Each entry must
// be below itemCount.
bool ListCore::readRows(QSqlDatabase db, const SqlText &statement, const QVector<int> &columnItems, int itemCount,
                        RowTable *rows, qint64 room, bool *tooLarge)
{
    if (tooLarge)
        *tooLarge = false;
    rows->clear();
    RawStatement query(db, statement);
    if (query.failed())
        return false;
    rows->reserve(256);
    QStringList empty;
    empty.reserve(itemCount);
    for (int k = 0; k < itemCount; ++k)
        empty.append(QString());
    qint64 size = 0;
    while (query.next()) {
        QStringList cells = empty;
        for (int c = 0; c < columnItems.size(); ++c) {
            cells[columnItems.at(c)] = query.text(c);
            size += cells.at(columnItems.at(c)).size();
        }
        // The flat 3 per item makes rows of empty cells use up room as well. With two items and
        // room 10, one row holding four characters just fits. A negative room means no limit.
        size += itemCount * 3;
        if (room >= 0 && size > room) {
            rows->clear();
            if (tooLarge)
                *tooLarge = true;
            return false;
        }
        rows->append(cells);
    }
    rows->squeeze();
    // Rows that stopped coming are no list.
    if (query.failed())
        rows->clear();
    return !query.failed();
}

// A statement that yields no row counts as a failure, like one that does not run, and `count` is
// then left alone.
bool ListCore::readCount(QSqlDatabase db, const SqlText &statement, qint64 *count)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!statement.exec(query) || !query.next())
        return false;
    *count = query.value(0).toLongLong();
    return true;
}

bool ListCore::fitsPacket(const DBManager *manager, const QString &reply)
{
    // The chunk size comes from the manager's serving object when there is one, otherwise from the
    // packet default.
    return fitsPacket(manager && manager->serving() ? manager->serving()->chunkSize() : packetUdp::defaultChunkSize,
                      reply);
}

bool ListCore::fitsPacket(int chunk, const QString &reply)
{
    const qint64 capacity = qint64(packetUdp::maxChunkCount) * qMax<qint64>(1, chunk);
    // UTF-8 takes at most three bytes per UTF-16 unit; deflate grows
    // incompressible data by at most 5 bytes per 16 KiB block plus its frame.
    const qint64 worst = qint64(reply.size()) * 3;
    // Ten thousand units make at most 30000 bytes, and 30069 with the allowance. If this bound
    // fits, encoding and compressing are skipped; if not, the real UTF-8 bytes are measured.
    if (worst + worst / 16384 * 5 + 64 <= capacity && worst <= PayloadCodec::maxPayloadSize)
        return true;
    return fitsPacket(chunk, reply.toUtf8());
}

bool ListCore::fitsPacket(const DBManager *manager, const QByteArray &utf8)
{
    return fitsPacket(manager && manager->serving() ? manager->serving()->chunkSize() : packetUdp::defaultChunkSize,
                      utf8);
}

bool ListCore::fitsPacket(int chunk, const QByteArray &utf8)
{
    const qint64 capacity = qint64(packetUdp::maxChunkCount) * qMax<qint64>(1, chunk);
    // This limit applies to the uncompressed bytes, however well they would compress.
    if (utf8.size() > PayloadCodec::maxPayloadSize)
        return false;
    if (utf8.size() + utf8.size() / 16384 * 5 + 64 <= capacity)
        return true;
    // Compression is the costly test, so it runs only when the worst-case bound has not settled
    // the matter.
    return PayloadCodec::compress(utf8).size() <= capacity;
}

QString ListCore::errReplyTooLarge()
{
    return Translator::translate(QStringLiteral("The reply is too large to send"));
}

namespace {

QAtomicInteger<qint64> testReplyLimit = 0;

} // namespace

qint64 ListCore::replyLimit()
{
    const qint64 test = testReplyLimit.loadAcquire();
    return test > 0 ? test : qint64(PayloadCodec::maxPayloadSize);
}

// Zero or a negative value brings replyLimit back to the payload maximum.
void ListCore::setTestReplyLimit(qint64 units)
{
    testReplyLimit.storeRelease(units);
}

// The statement must return the id first and the value second, and end where resolveChain can
// append its WHERE clause. An empty text means that no object with the field was found.
ListCore::StepStatement ListCore::literalSteps(const Germ &g)
{
    return [g](const Step &step) {
        const omObject *object = objectWithField(g, step);
        if (!object)
            return QString();
        return QStringLiteral("SELECT f0, %1 FROM %2")
            .arg(SqlNames::column(int(step.fieldId)), SqlNames::table(object));
    };
}

ListCore::StepStatement ListCore::templateSteps(const Germ &g)
{
    return [g](const Step &step) {
        const omObject *object = objectWithField(g, step);
        if (!object)
            return QString();
        // The template names the table "t" and the object's part of it.
        return SqlTemplate::fill(g.manager(), Str::sqlKeyS2(),
                                 {SqlNames::table(object).mid(1), QString::number(step.fieldId)});
    };
}

// Each step looks up the current cells as ids and replaces them with the values found, which are
// the ids of the next step. The result keeps the order and length of startIds, duplicates
// included: 5, 8, 5 is queried as 5, 8 and still gives three cells.
QStringList ListCore::resolveChain(QSqlDatabase db, const QVector<Step> &steps, const QStringList &startIds,
                                   const StepStatement &statement)
{
    QStringList current = startIds;
    for (int s = 0; s < steps.size(); ++s) {
        // The distinct ids in first-seen order, written straight into the
        // statement: pages of a table view carry some 100 000 of them.
        QSet<qint64> seen;
        seen.reserve(current.size());
        QString ids;
        ids.reserve(current.size() * 8);
        for (const QString &text : qAsConst(current)) {
            qint64 id = 0;
            // Cells enter the SQL text only as parsed numbers; anything that is not an integer is
            // left out and ends up empty below.
            if (readInteger(text, &id) && !seen.contains(id)) {
                seen.insert(id);
                if (!ids.isEmpty())
                    ids += QLatin1String(", ");
                ids += QString::number(id);
            }
        }
        QHash<qint64, QString> values;
        const QString text = statement(steps.at(s));
        // Without ids or a statement no query runs, `values` stays empty and all cells become
        // empty, as they do in the steps after it.
        if (!ids.isEmpty() && !text.isEmpty()) {
            RawStatement query(db, SqlText(text + QLatin1String(" WHERE f0 IN (") + ids + QLatin1Char(')')));
            values.reserve(seen.size());
            while (query.next()) {
                // The id as a QVariant of the cell would give it.
                const int type = query.type(0);
                const qint64 id = type == SQLITE_INTEGER ? query.int64(0)
                                  : type == SQLITE_FLOAT ? qRound64(query.real(0))
                                                         : query.text(0).toLongLong();
                values.insert(id, query.text(1));
            }
        }
        for (QString &cell : current) {
            qint64 id = 0;
            cell = readInteger(cell, &id) ? values.value(id) : QString();
        }
    }
    return current;
}

// Expects one cell per item in each row, as readRows builds them, and at least one item when there
// are rows.
bool ListCore::resolveChains(QSqlDatabase db, const Germ &g, Grammar grammar, QVector<Item> *items,
                             RowTable *rows)
{
    const int idk = idItem(*items);
    QStringList ids;
    ids.reserve(rows->size());
    // The ids are copied before any cell is written: idItem can fall back to item 0, which may
    // itself be a chain whose cells are replaced below.
    for (const QStringList &row : qAsConst(*rows))
        ids << row.at(idk);
    const StepStatement steps = templateSteps(g);
    for (int k = 0; k < items->size(); ++k) {
        Item &item = (*items)[k];
        if (item.plain)
            continue;
        if (parseListSteps(&item, grammar) != Fault::None)
            return false;
        // Comes after parsing, so a malformed chain is reported even when the list has no rows.
        if (rows->isEmpty())
            continue;
        const QStringList cells = resolveChain(db, item.steps, ids, steps);
        for (int r = 0; r < rows->size(); ++r)
            (*rows)[r][k] = cells.at(r);
    }
    return true;
}
