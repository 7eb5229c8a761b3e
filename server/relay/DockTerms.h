#pragma once

#include <QHash>
#include <QString>

class QJsonObject;
class stringCipher;

// What the dock responses granted: the statement templates (kept enciphered),
// the promo mark and the cloud-disk account.
class DockTerms
{
public:
    enum Outcome {
        Refused,   // a template has not its shape: nothing of the response is kept
        Partial,   // the templates it had are kept, the rest waits
        Whole,     // every template, and the promo mark and account with them
    };

    // `refusedKey` names the template that did not fit.
    Outcome take(const QJsonObject &response, const stringCipher &cipher, QString *refusedKey);

    const QHash<QString, QString> &templates() const { return m_templates; }
    bool promo() const { return m_promo; }
    QString cloudUser() const { return m_cloudYU; }
    QString cloudAuth() const { return m_cloudYA; }

private:
    QHash<QString, QString> m_templates;
    bool m_promo = false;
    QString m_cloudYU;
    QString m_cloudYA;
};
