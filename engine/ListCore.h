#pragma once

#include <QHash>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include "SqlText.h"

#include <functional>

class DBManager;
class Germ;
class omObject;

// What every request that reads rows for a client shares: the field lists of
// the list modes and of the record requests, the plain columns of one
// statement, link chains resolved one statement per step for all rows at
// once, the text form of stored values and the page arithmetic.
//
// Table and column names are built only from integers that name objects and
// fields of the project's structure; a chain step naming anything else reads
// nothing (its cells stay empty).
class ListCore
{
public:
    // How the list requests fail on a malformed field list.
    enum class Fault { None, WrongFormat, DataRead };

    // One step of a link chain: the object whose record is read and the field
    // taken from it.
    // A step over a link object names it by its table's two ids ("3_7"):
    // `link` holds that text and objectId stays -1.
    struct Step {
        qint64 objectId = 0;
        qint64 fieldId = 0;
        QString link;
    };
    // The object half of a step text: digits, or a link object's "A_B".
    static bool readStepObject(const QString &text, Step *step);

    // One column of a reply. A plain item is a column of the row statement;
    // a link chain is resolved from the id item's cells. The steps of a chain
    // stay raw until they are resolved, since a bad step is only an error
    // once the request gets that far.
    struct Item {
        int key = 0;
        bool plain = false;
        qint64 fieldId = -1;
        QStringList rawSteps;
        QVector<Step> steps;
    };

    // The separators of one grammar of field lists.
    enum class Grammar {
        Paged, // modes "L", "SL": parts "||,", halves "||."; a bad single part is a format error
        Table, // mode "T": as Paged, but a bad single part is a one-step chain
        Child, // mode "C": parts "||.", halves "||+"
    };

    // Items of a list mode's field list (items already split at "||:").
    static Fault parseListItems(const QStringList &itemTexts, Grammar grammar, QVector<Item> *items);
    // The steps of a chain item; DataRead for a step without two integer halves.
    static Fault parseListSteps(Item *item, Grammar grammar);
    // The last plain item of field 0, else the first item; -1 without items.
    static int idItem(const QVector<Item> &items);

    // Cell text of a stored value: NULL empty, integers in decimal, reals in
    // the shortest text that reads back to the same value, texts as stored.
    static QString cellText(const QVariant &value);

    // Rows of text cells, one per item.
    using RowTable = QVector<QStringList>;
    static QString joinRows(const RowTable &rows, const QString &cellSeparator, const QString &rowSeparator);

    // Page arithmetic of the paging field ("size||,offset"). Empty: one page
    // holding everything. A size below 1 or anything but two integers is
    // malformed; a negative offset gives page offset / size + 1 (towards zero).
    struct Paging {
        bool paged = false;
        qint64 size = 0;
        qint64 offset = 0;
        qint64 page = 1;
    };
    static bool parsePaging(const QString &field, Paging *paging);
    // The page holding the record at 0-based position `position` in the list.
    static void pageOfPosition(qint64 position, Paging *paging);

    // The object of that id when it has the field (0: the record id), else null.
    // Looked up through the requester's rights (Germ::object).
    static const omObject *objectWithField(const Germ &g, qint64 objectId, qint64 fieldId);
    static const omObject *objectWithField(const Germ &g, const Step &step);
    static bool isDigits(const QString &text);
    static bool readInteger(const QString &text, qint64 *value);

    // Runs a statement and fills one cell per item from its columns: column
    // c goes to item columnItems[c]. False when the statement fails (or is
    // invalid); rows then stays empty.
    // With a `room` of 0 or more, the rows' text (separators counted) may
    // take at most that many UTF-16 units: past it reading stops, rows stays
    // empty, *tooLarge is set and the result is false.
    static bool readRows(QSqlDatabase db, const SqlText &statement, const QVector<int> &columnItems, int itemCount,
                         RowTable *rows, qint64 room = -1, bool *tooLarge = nullptr);
    // The first column of the first row as an integer; false when the
    // statement fails or gives no row.
    static bool readCount(QSqlDatabase db, const SqlText &statement, qint64 *count);

    // Whether a reply of that text can go out as one packet: its compressed
    // form in at most 32 767 datagram chunks of the manager's chunk size and
    // no larger than a peer inflates. Lists of every row (table views,
    // tables, child lists, word lists) can pass it.
    static bool fitsPacket(const DBManager *manager, const QString &reply);
    static bool fitsPacket(int chunkSize, const QString &reply);
    // The same for a reply already in UTF-8.
    static bool fitsPacket(const DBManager *manager, const QByteArray &utf8);
    static bool fitsPacket(int chunkSize, const QByteArray &utf8);
    // The error text of a reply refused for its size.
    static QString errReplyTooLarge();
    // The most UTF-16 units one reply (a batch's replies together) may
    // take: no longer text can fit, as each unit is at least one byte of
    // UTF-8. Replies are checked against it as they are built, so that a
    // batch of large lists stops at it rather than after building them all.
    static qint64 replyLimit();
    // Tests only: a smaller limit (0: the product's).
    static void setTestReplyLimit(qint64 units);

    // The statement of one chain step, without its id condition; empty when
    // the step names nothing of the structure.
    using StepStatement = std::function<QString(const Step &step)>;
    // The reference step statement over the object's own table.
    static StepStatement literalSteps(const Germ &g);
    // A step statement from the relay's "S_S2" template.
    static StepStatement templateSteps(const Germ &g);

    // Resolves one chain for all rows: starting from each row's id text,
    // every step maps the current ids to the step field's values with one
    // statement over the distinct ids; the last step's texts fill the cells.
    // Ids that are not integers, records that do not exist and failed
    // statements give empty cells.
    static QStringList resolveChain(QSqlDatabase db, const QVector<Step> &steps, const QStringList &startIds,
                                    const StepStatement &statement);
    // Parses and resolves every chain item of a list over the rows read for
    // its plain items, from the id item's cells, with the relay's step
    // template. False at the first chain with a bad step; the chains before
    // it are filled by then.
    static bool resolveChains(QSqlDatabase db, const Germ &g, Grammar grammar, QVector<Item> *items,
                              RowTable *rows);
};
