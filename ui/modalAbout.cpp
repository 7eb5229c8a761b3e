#include "modalAbout.h"

#include "DialogForm.h"
#include "Settings.h"
#include "TextFunc.h"
#include "Translator.h"
#include "Util.h"
#include "usefulFunctions.h"

#include <QDate>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpacerItem>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The texts below are ours to choose; they stay in clear in the program.
const char kSiteRu[] = "https://kivo.example/ru/";
const char kSiteEn[] = "https://kivo.example/en/";
// siteAddress puts the language code in place of %1, so "de" gives an address ending in lang=de.
const char kSiteOther[] = "https://kivo.example/?lang=%1";
// The sign takes two bytes in UTF-8, so this text must be read with fromUtf8; read as Latin-1 it
// would show two characters in its place.
const char kCopyright[] = "\u00A9 2016-2024 Kivo";
// The wording is also the lookup text: the constructor reads it back from the label and hands it
// to the translator. It is plain ASCII, which is why Latin-1 reading is enough.
const char kNotice[] = "This program is protected by copyright law. Unauthorized reproduction or distribution of "
                       "this program, or any part of it, is prohibited.";

// Never returns an empty code: without a translator, or with one that has no language set, the
// answer is "ru".
QString language()
{
    const Translator *translator = Translator::instance();
    return translator && !translator->currentLanguage.isEmpty() ? translator->currentLanguage
                                                                : QStringLiteral("ru");
}

} // namespace

// Holds plain pointers to widgets that belong to the dialog through their Qt parents. Deleting the
// form frees this struct and none of the widgets.
struct modalAbout::Form
{
    QTabWidget *tabWidget = nullptr;
    QLabel *label_Logo = nullptr;
    QLabel *labelKivoVersion = nullptr;
    QLabel *labelAttention = nullptr;
    QLabel *labelCopyright = nullptr;
    QLabel *labelSiteKivo = nullptr;
    QToolButton *ctrl_Close = nullptr;

    void setupUi(QDialog *dialog)
    {
        dialog->setObjectName(QStringLiteral("modalAbout"));
        dialog->resize(361, 365);
        dialog->setWindowTitle(QStringLiteral("About"));
        auto *vl_Main = new QVBoxLayout(dialog);
        vl_Main->setObjectName(QStringLiteral("vl_Main"));
        vl_Main->setSpacing(0);
        vl_Main->setContentsMargins(0, 0, 0, 0);
        const DialogForm::Frame frame = DialogForm::workArea(dialog, QStringLiteral("verticalLayout"));
        tabWidget = frame.tabWidget;
        // Made without a parent; addTab further down hands it over to the tab widget.
        auto *tab = new QWidget();
        tab->setObjectName(QStringLiteral("tabAbout"));
        auto *tabLayout = new QVBoxLayout(tab);
        tabLayout->setObjectName(QStringLiteral("verticalLayout_4"));
        tabLayout->setContentsMargins(9, 9, 9, 9);
        auto *columns = new QHBoxLayout();
        columns->setObjectName(QStringLiteral("horizontalLayout"));
        columns->setSpacing(0);
        auto *logoColumn = new QVBoxLayout();
        logoColumn->setObjectName(QStringLiteral("verticalLayout_2"));
        logoColumn->setContentsMargins(0, 9, 0, 0);
        label_Logo = new QLabel(tab);
        label_Logo->setObjectName(QStringLiteral("label_Logo"));
        label_Logo->setMaximumSize(64, 64);
        label_Logo->setPixmap(QPixmap(QStringLiteral(":/img/img/man6.ico")));
        // Stretches the picture to the label's size, which the line above limits to 64 by 64.
        label_Logo->setScaledContents(true);
        label_Logo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        logoColumn->addWidget(label_Logo);
        // Takes up the spare height, so the logo stays at the top when the dialog grows. The grid
        // at the end of the text column does the same for the labels.
        logoColumn->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
        columns->addLayout(logoColumn);

        auto *textColumn = new QVBoxLayout();
        textColumn->setObjectName(QStringLiteral("verticalLayout_3"));
        textColumn->setSpacing(1);
        labelKivoVersion = new QLabel(QStringLiteral("Kivo"), tab);
        labelKivoVersion->setObjectName(QStringLiteral("labelKivoVersion"));
        QFont bold = labelKivoVersion->font();
        bold.setBold(true);
        labelKivoVersion->setFont(bold);
        // The style sheet's first rule sets every widget's font and would
        // undo the one above; the label's own sheet wins over it.
        labelKivoVersion->setStyleSheet(QStringLiteral("font-weight: bold;"));
        labelKivoVersion->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
        labelKivoVersion->setAccessibleName(QStringLiteral("pl"));
        textColumn->addWidget(labelKivoVersion);
        labelAttention = new QLabel(QLatin1String(kNotice), tab);
        labelAttention->setObjectName(QStringLiteral("labelAttention"));
        labelAttention->setWordWrap(true);
        labelAttention->setAccessibleName(QStringLiteral("pl"));
        textColumn->addWidget(labelAttention);
        labelCopyright = new QLabel(tab);
        labelCopyright->setObjectName(QStringLiteral("labelCopyright"));
        textColumn->addWidget(labelCopyright);
        labelSiteKivo = new QLabel(tab);
        labelSiteKivo->setObjectName(QStringLiteral("labelSiteKivo"));
        labelSiteKivo->setOpenExternalLinks(true);
        labelSiteKivo->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
        textColumn->addWidget(labelSiteKivo);
        auto *grid = new QGridLayout();
        grid->setObjectName(QStringLiteral("gridLayout_2"));
        grid->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 0, 0);
        textColumn->addLayout(grid);
        columns->addLayout(textColumn);
        // Column 1 is the text: it gets all the extra width and the logo column none.
        columns->setStretch(1, 1);
        tabLayout->addLayout(columns);
        tabWidget->addTab(tab, QIcon(QStringLiteral(":/img/img/copyright.png")), QStringLiteral("Kivo manager"));

        ctrl_Close = new QToolButton(frame.workWidget);
        ctrl_Close->setObjectName(QStringLiteral("ctrl_Close"));
        ctrl_Close->setFocusPolicy(Qt::NoFocus);
        ctrl_Close->setText(QStringLiteral("Close"));
        ctrl_Close->setAccessibleName(QStringLiteral("menu"));
        frame.workLayout->addWidget(DialogForm::centredBar(frame.workWidget, QStringLiteral("modalBottom"),
                                                           QStringLiteral("horizontalLayout_6"), 0, {ctrl_Close}));
        vl_Main->addWidget(frame.workWidget);
    }
};

modalAbout::modalAbout(QWidget *parent)
    : sizeSavingDialog(parent), form(new Form)
{
    // Must come first, since the rest of the constructor works through the pointers it sets. It
    // also resizes the dialog, so readSize has to follow it or a size applied there would be
    // overwritten.
    form->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    setMainWindow(parent);
    readSize(Settings::filePath(), 2);

    DialogForm::translateFrame(this, form->tabWidget);
    form->ctrl_Close->setText(Translator::translate(form->ctrl_Close->text()));

    const QString lang = language();
    form->labelKivoVersion->setText(versionLine(lang));
    form->labelAttention->setText(Translator::translate(form->labelAttention->text()));
    const QString site = siteAddress(lang);
    // Both places of %1 get the same text, once as the link target and once as the visible words.
    // Escaping keeps a quote or an ampersand in the address from breaking the markup.
    form->labelSiteKivo->setText(QStringLiteral("<a href=\"%1\">%1</a>").arg(site.toHtmlEscaped()));
    form->labelCopyright->setText(QString::fromUtf8(kCopyright));

    form->ctrl_Close->setIcon(QIcon(QStringLiteral(":/tool/img/tool/cancel.png")));
    // The helper may not exist; the button then simply goes without its setup.
    if (const usefulFunctions *helper = usefulFunctions::instance())
        helper->setupToolButtons({form->ctrl_Close}, true);
    connect(form->ctrl_Close, SIGNAL(clicked()), this, SLOT(accept()));
}

modalAbout::~modalAbout()
{
    // Runs before the base class deletes the child widgets, so nothing called during their
    // destruction may use the form.
    delete form;
}

QDate modalAbout::releaseDate()
{
    // A constant, not the build day: it has to be changed by hand for a new release.
    return QDate(2024, 9, 23);
}

QString modalAbout::versionLine(const QString &language)
{
    const usefulFunctions *helper = usefulFunctions::instance();
    const QString format = helper && !helper->dateFormat.isEmpty() ? helper->dateFormat : QStringLiteral("dd.MM.yyyy");
    TextFunc words;
    // The date goes in as text together with the format that produced it. Both must be the same
    // format, or day, month and year could not be told apart correctly.
    const QString date = words.dateInWords(language, releaseDate().toString(format), format, false, false);
    // All three parts are filled in one call, so a percent sign in the title is not taken for a
    // marker.
    return QStringLiteral("%1 %2 %3").arg(Util::programTitle(), Translator::translate(QStringLiteral("from"), language),
                                          date);
}

QString modalAbout::siteAddress(const QString &language)
{
    // The comparison is exact: "RU" or "ru_RU" does not match and leads to the general page.
    if (language == QLatin1String("ru"))
        return QLatin1String(kSiteRu);
    if (language == QLatin1String("en"))
        return QLatin1String(kSiteEn);
    return QLatin1String(kSiteOther).arg(language);
}
