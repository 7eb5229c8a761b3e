#pragma once

#include "uSingleton.h"

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>

// The process-wide translator. Every text for the operator, the logs or the
// clients goes through tr(). A language's table is read from the resource
// ":/lang/lang/<code>.lng" on its first lookup, from any thread.
//
// No Q_OBJECT on purpose: its static QObject::tr(const char *) would win over
// tr(const QString &) for string literals.
class Translator : public QObject, public uSingleton<Translator>
{
public:
    using Table = QHash<QString, QString>;

    explicit Translator(const QString &language, QObject *parent = nullptr);
    ~Translator() override;

    // Fills the language list and loads the current language's table.
    void init();

    // Reads the language file of the code into the table; a missing resource
    // leaves the table as it was.
    static void loadLanguage(Table &table, const QString &language);
    // The entries of a language file's content: lines "source|translation"
    // (LF or CR LF); lines without exactly one bar are skipped.
    static void parseLanguage(Table &table, const QByteArray &content);

    QString tr(const QString &text);
    QString tr(const QString &text, const QString &language);

    // The translation through the process's translator, or the text itself
    // when no translator exists (tools and tests that never create one).
    static QString translate(const QString &text, const QString &language = QString());

    QStringList languages() const;

    // Installs Qt's own texts of the language (standard dialogs, message box
    // buttons) beside ours: "qtbase_<code>.qm" from folder, by default Qt's
    // translations folder. Replaces the ones installed before; false when the
    // file is missing, and Qt then keeps its English texts.
    static bool installQtTranslations(const QString &language, const QString &folder = QString());

    // Set by the main entry and the main window before any project thread
    // starts; read only afterwards.
    QString currentLanguage;

private:
    QStringList languageList;
    QHash<QString, Table> dictionary;
    QMutex mutex;
};
