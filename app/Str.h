#pragma once

#include <QLatin1String>
#include <QObject>
#include <QString>

// Constants that several parts of the system must spell the same way. Each is
// built on every call; the translated ones follow the current language.
class Str : public QObject
{
    Q_OBJECT
public:
    Str() = delete;

    // Error texts of the request engine (translated).
    static QString errObjectNotFound();
    static QString errWrongRequestFormat();
    static QString errDbAccess();
    static QString errWrongConditions();
    static QString errDbOperationFailed();
    static QString errWrongConditionsFinal();
    static QString errWrongConditionsResult();
    static QString errDataRead();
    static QString errDataWrite();

    // Separators and templates of the request and reply texts.
    static QString sepRequests();
    static QString sepFields();
    static QString sepItems();
    static QString sepPair();
    static QString sepParts();
    static QString sepValue();
    static QString sepMessages();
    static QString fmtPair();
    static QString fmtTriple();
    static QString colon();
    static QString comma();
    static QString semicolon();
    static QString newLine();

    // Keys of the login JSON.
    static QLatin1String keyLogin();
    static QLatin1String keyPassword();
    static QLatin1String keyAuthEmpty();
    static QLatin1String keyComp();
    static QLatin1String keyOS();
    static QString keyVersion();
    static QString keyName();
    static QString keyError();
    static QString keyObjId();

    // Keys of the statement templates supplied by the relay.
    static QLatin1String sqlKeyI();
    static QLatin1String sqlKeyU();
    static QLatin1String sqlKeyD1();
    static QLatin1String sqlKeyD2();
    static QLatin1String sqlKeyS1();
    static QLatin1String sqlKeyS2();
    static QLatin1String sqlKeySC();

    static QString todayTag();
    static QString resourceFolder();
    static QString fmtHHmm();
    static QString ackFiller();

    // Resource paths of icons; empty for a value without an icon.
    static QString storageIcon(int kind);
    static QString stateIcon(int state);
    static QString osIcon(int os);
};
