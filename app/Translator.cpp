#include "Translator.h"

#include <QFile>
#include <QMutexLocker>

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
    const QByteArray content = file.readAll();
    const QList<QByteArray> lines = content.split('\n');
    for (QByteArray line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
        const QString text = QString::fromUtf8(line);
        const QStringList parts = text.split(QLatin1Char('|'));
        if (parts.size() != 2)
            continue;
        table.insert(parts.at(0), parts.at(1));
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
