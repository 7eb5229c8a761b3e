#pragma once

#include <QDate>
#include <functional>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

class DBManager;
class omField;
class omObject;
class omPeriodField;

// Recomputes the stored values that depend on the current date: for an
// object with a calculated field whose formula uses "~today", or a period
// field that ends at "~today", all its calculated fields and those period
// fields, for every record. One object at a time: prepare, then recalc.
class TodayRecalc
{
public:
    TodayRecalc(DBManager *manager, const QDate &today);

    static bool dependsOnToday(const omObject *object);
    // Fills the state for the object; false when its formulas cannot be
    // evaluated (an unknown name, calculated fields that cannot be ordered).
    bool prepareRecalc(int objectId);
    // Every ordered calculated field and every period field, all records;
    // false when any field failed (the others are still written).
    bool doRecalcObj(int objectId);
    bool dbUpdateCalc(int objectId, int fieldId);
    bool dbUpdatePeriod(int objectId, const omPeriodField *field);
    QString recalcValues(int objectId, int recordId);
    QString calcFormulaValue(int fieldId, int decimals, bool *error);
    QString periodFieldValue(const omPeriodField *field, bool *error);
    QList<int> recordIds(const QString &tableName);

    // What the last failure was, for the monitor; empty when it told the
    // monitor itself.
    QString lastError;

    QList<int> recalcIds;
    QList<omField *> recalcPending;
    QList<int> recalcOrder;
    QHash<QString, int> recalcCalcIdByName;
    QHash<int, QString> recalcFormulas;
    QHash<int, QStringList> recalcFormulaNames;
    QList<omPeriodField *> recalcPeriodFields;
    QHash<int, QString> recalcPeriodTexts;
    QHash<int, QString> recalcPeriodRefs;
    QStringList recalcKeys;
    QHash<QString, QString> recalcRecordValues;
    QHash<QString, int> recalcRecordTypes;

private:
    enum Column { CalcColumn, PeriodColumn };
    QString valueText(const QString &value, int type, Column column) const;
    QString todayText() const;
    bool updateField(int objectId, int fieldId, Column column, const omPeriodField *period);
    void keysFor(const std::function<bool(const QString &)> &wanted);

    DBManager *m_manager;
    QDate m_today;
};
