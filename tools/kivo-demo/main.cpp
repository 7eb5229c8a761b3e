/*
 * Arguments are checked first, then that no running manager or host holds the folder and that
 * neither project exists. Only after that does main write the client file, the settings and the
 * projects, so a return of 2 means main refused before writing and 1 means a later step failed.
 * Both projects start from one JSON structure built into the program, which is edited in memory
 * into two variants and handed to two DemoProject objects.
 */
#include "ToolArgs.h"
#include "DatabaseLock.h"
#include "DemoProject.h"
#include "KSqlite.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QSettings>
#include <QTextStream>

// kivo-demo DIR [--records N] [--indexes]: makes DIR an application folder with the
// client program's file, the manager's settings (with a fresh "psk") and two
// projects: "Demo" with a users object and "Open" without one.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Makes a demo application folder for the Kivo manager."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("DIR"), QStringLiteral("application folder to fill"));
    QCommandLineOption records(QStringLiteral("records"), QStringLiteral("records per large object (default 1000)"),
                               QStringLiteral("N"), QStringLiteral("1000"));
    parser.addOption(records);
    QCommandLineOption indexes(QStringLiteral("indexes"),
                               QStringLiteral("index the link fields and each object's first text field (LOCALE)"));
    parser.addOption(indexes);
    ToolArgs::process(parser, app);
    if (parser.positionalArguments().size() != 1) {
        err << "usage: kivo-demo DIR [--records N] [--indexes]\n";
        return 2;
    }
    bool ok = false;
    // toInt clears ok for text that is no number and for one too large for an int, so "abc" and
    // "99999999999" both end in the message below.
    const int recordCount = parser.value(records).toInt(&ok);
    if (!ok || recordCount < 1 || recordCount > 10000000) {
        err << "kivo-demo: --records takes a number from 1 to 10000000\n";
        return 2;
    }

    const QDir appDir(QDir(parser.positionalArguments().first()).absolutePath());
    // The settings file of a folder a manager or host serves is theirs.
    const QStringList held = DatabaseLock::heldInApplication(appDir.path());
    if (!held.isEmpty()) {
        err << "kivo-demo: " << appDir.path() << " is in use by a running manager or host: "
            << held.join(QStringLiteral(", ")) << "; nothing written\n";
        return 2;
    }
    // Both names are checked before the first write, so an existing "Open" is noticed before a new
    // "Demo" is made beside it.
    for (const QString &name : {QStringLiteral("Demo"), QStringLiteral("Open")}) {
        if (appDir.exists(QStringLiteral("Project/") + name)) {
            err << "kivo-demo: " << appDir.filePath(QStringLiteral("Project/") + name) << " exists already\n";
            return 2;
        }
    }
    // mkpath also succeeds when the folder is already there, so an existing folder can be filled.
    if (!QDir().mkpath(appDir.path())) {
        err << "kivo-demo: cannot create " << appDir.path() << '\n';
        return 1;
    }

    KSqlite::registerDriver();

    // The manager must lie beside the client program.
    QFile client(appDir.filePath(QStringLiteral("Kivo6_1.exe")));
    // An existing file is never opened here: WriteOnly would empty it, and a real client program
    // must keep its content. Otherwise opening creates an empty file.
    if (!client.exists() && !client.open(QIODevice::WriteOnly)) {
        err << "kivo-demo: cannot create " << client.fileName() << '\n';
        return 1;
    }
    client.close();

    // The mask keeps 48 bits, which is exactly 12 hexadecimal digits. Smaller values are padded on
    // the left: 0xabc becomes "000000000abc".
    const quint64 key = QRandomGenerator::system()->generate64() & Q_UINT64_C(0xffffffffffff);
    const QString psk = QStringLiteral("%1").arg(key, 12, 16, QLatin1Char('0'));
    {
        QSettings settings(appDir.filePath(QStringLiteral("Kivo6_1.ini")), QSettings::IniFormat);
        settings.setValue(QStringLiteral("psk"), psk);
        // Without sync the write could wait until the object is destroyed, after status() was
        // asked, and a failure would go unseen. Other keys of an existing settings file are kept.
        settings.sync();
        if (settings.status() != QSettings::NoError) {
            err << "kivo-demo: cannot write the settings file\n";
            return 1;
        }
    }

    QFile file(QStringLiteral(":/kivo-demo/structure.json"));
    if (!file.open(QIODevice::ReadOnly)) {
        err << "kivo-demo: the built-in structure is missing\n";
        return 1;
    }
    const QJsonObject structure = QJsonDocument::fromJson(file.readAll()).object();

    // "Open" has no users object: the same structure without object 1.
    QJsonObject open = structure;
    // toObject and toArray give copies, so changes to them reach the structure only through the
    // insert calls below: the list into "OO", then "OO" into the whole.
    QJsonObject oo = open.value(QStringLiteral("OO")).toObject();
    QJsonArray ol;
    for (const QJsonValue &entry : oo.value(QStringLiteral("OL")).toArray()) {
        // toInt gives 0 for an entry without a numeric id, so such an entry stays in the list.
        if (entry.toObject().value(QStringLiteral("id")).toInt() != 1)
            ol.append(entry);
    }
    oo.insert(QStringLiteral("OL"), ol);
    // "seq" holds ids separated by commas and must lose the same id as "OL". Whole items are
    // compared: "3,1,10" becomes "3,10".
    QStringList seq = oo.value(QStringLiteral("seq")).toString().split(QLatin1Char(','), Qt::SkipEmptyParts);
    seq.removeAll(QStringLiteral("1"));
    oo.insert(QStringLiteral("seq"), seq.join(QLatin1Char(',')));
    open.insert(QStringLiteral("OO"), oo);

    // "Demo" manages its users through a form over the users object, which
    // only admin may open.
    QJsonObject withUsers = structure;
    // A structure without "VF" gives an empty array here, and the new form is then its only entry.
    QJsonArray forms = withUsers.value(QStringLiteral("VF")).toArray();
    forms.append(QJsonDocument::fromJson(R"({"t": 1, "id": 13, "n": "User accounts", "oid": 1,
        "FF": [{"id": 1, "t": 1, "l": 1}, {"id": 2, "t": 1, "l": 1}, {"id": 3, "t": 8, "l": 1}]})")
                     .object());
    withUsers.insert(QStringLiteral("VF"), forms);

    DemoProject demo(appDir.filePath(QStringLiteral("Project/Demo")), QStringLiteral("Demo"), withUsers);
    demo.setUsersObject(1, QStringLiteral("Users"));
    demo.setRecords(recordCount);
    demo.setIndexes(parser.isSet(indexes));
    DemoProject openProject(appDir.filePath(QStringLiteral("Project/Open")), QStringLiteral("Open"), open);
    // A tenth of the records, but at least one: 1000 gives 100, while 5 gives 0 by integer
    // division and is raised to 1.
    openProject.setRecords(qMax(1, recordCount / 10));
    openProject.setIndexes(parser.isSet(indexes));

    QString error;
    // The second project is not attempted when the first fails, so the error text belongs to the
    // project that failed.
    if (!demo.write(&error) || !openProject.write(&error)) {
        err << "kivo-demo: " << error << '\n';
        return 1;
    }
    out << "application folder " << QDir::toNativeSeparators(appDir.path()) << '\n'
        << "projects Demo (users admin/admin, manager/manager, guest/guest), Open (no users object)\n"
        << "records per large object " << recordCount << '\n';
    return 0;
}
