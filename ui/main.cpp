#include "BoxTrace.h"
#include "KSqlite.h"
#include "MainWindow.h"
#include "PictureQueue.h"
#include "SingleApplication.h"
#include "StopSignals.h"
#include "Translator.h"
#include "Util.h"
#include "usefulFunctions.h"

#include <QDir>
#include <cstdio>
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

const char usageText[] =
    "usage: kivo-manager [second]\n"
    "  The Kivo server manager: serves the projects of the folder it lies in\n"
    "  (Project/<name>/), beside the client program Kivo6_1.exe.\n"
    "  second   run beside a manager that already runs (otherwise that one is\n"
    "           brought to the front and this start ends)\n";

bool isHelp(const char *arg)
{
    return qstrcmp(arg, "--help") == 0 || qstrcmp(arg, "-h") == 0 || qstrcmp(arg, "-help") == 0;
}

} // namespace

int main(int argc, char *argv[])
{
    // Asked for help: no window, no word to a running manager.
    for (int i = 1; i < argc; ++i) {
        if (isHelp(argv[i])) {
            std::fputs(usageText, stdout);
            return 0;
        }
    }
    Util::preferQtEventDispatcher();
    SingleApplication app(argc, argv, QStringLiteral("KivoDurodev6_0"));
    // Qt has taken its own options (-platform, -style...) out by now; any
    // other word counts for nothing, and the operator is told so.
    const QStringList arguments = app.arguments().mid(1);
    for (const QString &argument : arguments) {
        if (argument != QLatin1String("second"))
            std::fprintf(stderr, "kivo-manager: argument \"%s\" ignored (see kivo-manager --help)\n",
                         qPrintable(argument));
    }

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
            if (app.waitForAnswer(2000)) {
                std::fputs("kivo-manager: a manager already runs on this machine (one per machine, whatever its "
                           "folder); it was brought to the front (start with \"second\" to run beside it)\n",
                           stderr);
                return 0;
            }
            if (!app.takeOver()) {
                std::fputs("kivo-manager: another manager holds the single-instance segment; it was asked to "
                           "come to the front (start with \"second\" to run beside it)\n",
                           stderr);
                return 0;
            }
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
    const int rc = app.exec();
    // A decode still running is abandoned, its child ended.
    PictureQueue::instance().stop();
    return rc;
}
