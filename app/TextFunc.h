#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

// Numbers, money, dates, times and periods in words of a chosen language.
// Every word comes from the translator's table of that language; a word that
// has no entry is its key. A caller creates one object for one task on its own
// thread; an empty language code stands for the translator's current language.
class TextFunc : public QObject
{
    Q_OBJECT
public:
    // The unit word that groupInWords() appends to a group.
    enum class Unit : int {
        None = 0,
        Billion = 1,
        Million = 2,
        Thousand = 3,
        Senior = 4,    // main currency unit
        Junior = 5,    // fractional currency unit
        Euro = 6,
        Cent = 7,
        Int = 8,       // whole part of a decimal fraction
        Tenth = 9,
        Hundredth = 10,
    };

    // The renderings of inWords(), one per template text function.
    enum class Mode : int {
        NumW = 0,
        MoneyW = 1,
        MoneyW2 = 2,
        Money = 3,
        Group = 4,
        NumW2 = 6,
        Euro = 7,
        EuroW = 8,
        EuroW2 = 9,
        Fill = 10,
        NumW3 = 11,
        Currency = 12,
        Coin = 13,
    };

    // One template text function: how inWords() renders its argument.
    struct Spec {
        Mode mode = Mode::Fill;
        bool capital = false;
        QString language; // lower case; empty: the caller's language
    };

    explicit TextFunc(QObject *parent = nullptr);
    ~TextFunc() override;

    void fillTables(const QString &language);

    // One group of three digits (0..999) with its unit word. The text starts
    // with a blank and may hold double blanks; callers clean the joined text.
    QString groupInWords(const QString &language, int n, Unit unit, bool ordinalGenitive = false,
                         bool feminine = false);
    // Index 0..5 into a form list for a count.
    static int pluralIndex(qint64 count, const QString &language);

    QString inWords(Mode mode, const QString &language, const QString &numberText, bool capital);
    QString zeroWithUnit(const QString &language, Unit unit);

    QString dateInWords(const QString &language, const QString &dateText, const QString &dateFormat,
                        bool inWords, bool genitiveDay);
    QString yearInWords(const QString &language, int year);
    QString monthName(const QString &language, int month);
    QString monthNameGenitive(const QString &language, int month);
    static QString ordinalSuffix(int day);
    QString timeInWords(const QString &language, const QString &timeText, bool secondSet);
    QString periodInWords(const QString &language, int years, int months, qint64 days, int kind);

    // Template function name, "(" included -> its rendering.
    QHash<QString, Spec> textFunctions();
    static QString zeroPadded(const QString &numberText, int width);

private:
    struct Words {
        QStringList billionForms, millionForms, thousandForms, seniorForms, juniorForms, euroForms,
            centForms, intForms, tenthForms, hundredthForms, yearForms, monthForms, dayForms,
            hourForms, hoursForms;
        QStringList hundredWords, tenWords, oneWordsFeminine, oneWords, ordinalHundredsGenitive,
            ordinalTensGenitive, ordinalsGenitive, ordinals, monthNames, monthNamesGenitive;
        QString zeroWord;
    };

    static QString resolvedLanguage(const QString &language);
    const Words &words(const QString &language);
    const QStringList *forms(const Words &w, Unit unit) const;
    QString bigGroups(const QString &language, quint64 value);

    QHash<QString, Words> tables;
    QHash<QString, Spec> functionTable;
};

using TextFuncSpec = TextFunc::Spec;
