#include "BoxTrace.h"
#include "KSqlite.h"
#include "MainWindow.h"
#include "SingleApplication.h"
#include "StopSignals.h"
#include "Translator.h"
#include "Util.h"
#include "usefulFunctions.h"

#include <QDir>
#include <QLocale>
#include <QMessageBox>
#include <QRegularExpression>

namespace {

// The manager serves the projects of the client program and must lie in its
// folder: at least one file "kivo6*.exe" (any case) beside the executable.
bool clientProgramPresent()
{
    const QDir folder(QCoreApplication::applicationDirPath());
    const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QRegularExpression::wildcardToRegularExpression(
            QStringLiteral("kivo6*.exe"))),
        QRegularExpression::CaseInsensitiveOption);
    const QStringList names =
        folder.entryList(QDir::Files | QDir::NoSymLinks, QDir::Unsorted);
    for (const QString &name : names) {
        if (pattern.match(name).hasMatch())
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char *argv[])
{
    Util::preferQtEventDispatcher();
    SingleApplication app(argc, argv, QStringLiteral("KivoDurodev6_0"));

    if (app.isRunning()) {
        bool second = false;
        for (int i = 0; i < argc; ++i) {
            if (qstrcmp(argv[i], "second") == 0)
                second = true;
        }
        if (!second) {
            app.sendMessage(QStringLiteral("message from other instance"));
            // A segment left by a killed owner is answered by nobody; after
            // two poll periods this start takes its place, unless another
            // instance still holds the segment.
            if (app.waitForAnswer(2000) || !app.takeOver())
                return 0;
        }
    }

    const QString language =
        QLocale().language() == QLocale::Russian ? QStringLiteral("ru") : QStringLiteral("en");
    Translator translator(language, nullptr);
    translator.init();
    usefulFunctions helper(nullptr);

    if (!clientProgramPresent()) {
        QMessageBox box(QMessageBox::Critical, translator.tr(QStringLiteral("Error")),
                        translator.tr(QStringLiteral("Manager should be placed in the same folder as %1"))
                            .arg(QStringLiteral("Kivo6_1.exe")),
                        QMessageBox::Ok);
        BoxTrace::exec(box);
        return 0;
    }

    KSqlite::registerDriver();

    MainWindow window;
    // kill or a system shutdown stops the projects as Control > Exit does.
    StopSignals stopSignals;
    QObject::connect(&stopSignals, &StopSignals::stopRequested, &window,
                     [&window] { QMetaObject::invokeMethod(&window, "appQuit"); });
    window.show();
    window.startUp();
    return app.exec();
}
