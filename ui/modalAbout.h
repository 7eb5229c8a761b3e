#pragma once

#include "sizeSavingDialog.h"

// The About box: logo, program title with its release date in words of the
// interface language, a legal notice, the copyright and the maker's page.
class modalAbout : public sizeSavingDialog
{
    Q_OBJECT
public:
    explicit modalAbout(QWidget *parent);
    ~modalAbout() override;

    static QDate releaseDate();
    // The version line for a language: title, "from", the date in words.
    static QString versionLine(const QString &language);
    // The maker's page for a language: its own page for "ru" and "en", the
    // general page with the code filled in for any other.
    static QString siteAddress(const QString &language);

private:
    struct Form;
    Form *form;
};
