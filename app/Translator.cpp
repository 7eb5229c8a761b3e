/*
 * Answers text lookups from one table per language, each parsed from a resource file the first
 * time it is needed. init() sets the list of accepted codes and loads the current language; tr()
 * then adds other languages on demand, and translate() reaches the instance without a pointer to
 * it. One mutex guards the tables and stays held while a file is read. Before init() the list is
 * empty, so tr() hands back its argument.
 */
#include "Translator.h"

#include <QCoreApplication>
#include <QFile>
#include <QLibraryInfo>
#include <QMutexLocker>
#include <QTranslator>

Translator::Translator(const QString &language, QObject *parent)
    : QObject(parent), currentLanguage(language)
{
    setInstance(this);
}

Translator::~Translator() = default;

void Translator::init()
{
    QMutexLocker lock(&mutex);
    dictionary.clear();
    // Repeats are intended: the template text functions walk this list as it is.
    languageList = QStringList{QStringLiteral("en"), QStringLiteral("ru"), QStringLiteral("en"),
                               QStringLiteral("en"), QStringLiteral("en"), QStringLiteral("uzl"),
                               QStringLiteral("en"), QStringLiteral("en"), QStringLiteral("en"),
                               QStringLiteral("esl"), QStringLiteral("en"), QStringLiteral("en"),
                               QStringLiteral("en"), QStringLiteral("en"), QStringLiteral("en")};
    Table &table = dictionary[currentLanguage];
    loadLanguage(table, currentLanguage);
}

void Translator::loadLanguage(Table &table, const QString &language)
{
    QFile file(QStringLiteral(":/lang/lang/%1.lng").arg(language));
    if (!file.open(QIODevice::ReadOnly))
        return;
    parseLanguage(table, file.readAll());
}

void Translator::parseLanguage(Table &table, const QByteArray &content)
{
    const QList<QByteArray> lines = content.split('\n');
    for (QByteArray line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
        // Exactly one bar; nothing is trimmed, so blanks belong to the texts.
        const QString text = QString::fromUtf8(line);
        const int bar = text.indexOf(QLatin1Char('|'));
        // "Yes|Ja" is an entry; "Yes" and "a|b|c" are skipped. "Yes|" counts too and translates to
        // an empty text. A later line with the same source replaces the earlier one.
        if (bar < 0 || text.indexOf(QLatin1Char('|'), bar + 1) >= 0)
            continue;
        table.insert(text.left(bar), text.mid(bar + 1));
    }
}

QString Translator::tr(const QString &text)
{
    return tr(text, QString());
}

QString Translator::tr(const QString &text, const QString &language)
{
    QMutexLocker lock(&mutex);
    QString code = language.toLower();
    if (code.isEmpty())
        code = currentLanguage;
    if (!languageList.contains(code))
        return text;
    auto it = dictionary.find(code);
    if (it == dictionary.end()) {
        // The empty table goes in before loading, so a language without a resource is tried only
        // once and its texts come back unchanged from then on.
        it = dictionary.insert(code, Table());
        loadLanguage(it.value(), code);
    }
    return it.value().value(text, text);
}

QString Translator::translate(const QString &text, const QString &language)
{
    Translator *translator = instance();
    return translator ? translator->tr(text, language) : text;
}

QStringList Translator::languages() const
{
    return languageList;
}

bool Translator::installQtTranslations(const QString &language, const QString &folder)
{
    static QTranslator *installed = nullptr;
    if (installed) {
        QCoreApplication::removeTranslator(installed);
        delete installed;
        installed = nullptr;
    }
    const QString path = folder.isEmpty() ? QLibraryInfo::location(QLibraryInfo::TranslationsPath) : folder;
    auto *qt = new QTranslator;
    // The previous translator is already gone here, so a failed load leaves none from this method
    // installed.
    if (!qt->load(QStringLiteral("qtbase_") + language.toLower(), path) || !QCoreApplication::installTranslator(qt)) {
        delete qt;
        return false;
    }
    installed = qt;
    return true;
}
