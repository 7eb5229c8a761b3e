/*
 * Builds the login reply as JSON and, where possible, already compressed, doing the work for the
 * part that clients share only when its inputs change. Each build gathers the current inputs and
 * compares them with those of the last rebuild. It then wraps the kept text in a head and a tail
 * made for this client, and joins the three deflated pieces without compressing the shared one
 * again.
 */
#include "LoginReplyCache.h"

#include "DBManager.h"
#include "LoginHandler.h"
#include "Str.h"
#include "zlibJoin.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

QByteArray compactJson(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

// Whatever rebuild writes must be covered here, or a change to it would leave the old text in use.
LoginReplyCache::Inputs LoginReplyCache::currentInputs(const DBManager *manager) const
{
    Inputs in;
    in.structure = manager->structureText();
    in.resources = manager->resourceIndex();
    in.templates = manager->templateOwners();
    in.storage = LoginHandler(manager).storageText();
    in.pageSize = manager->pageSize();
    in.promo = manager->promoRequested();
    if (in.promo) {
        const QFileInfo promo(manager->projectDir().filePath(QStringLiteral("promo.html")));
        in.promoTime = promo.lastModified();
        // -1 tells a missing page from an empty one, whose size is 0.
        in.promoSize = promo.exists() ? promo.size() : -1;
    }
    return in;
}

void LoginReplyCache::rebuild(const DBManager *manager, const Inputs &inputs)
{
    // These keys all sort between "Chat" and "UserData"; a new one outside that range would break
    // the key order of the joined reply.
    QJsonObject shared;
    if (inputs.promo)
        shared.insert(QStringLiteral("P"), LoginHandler(manager).promoPage());
    shared.insert(QStringLiteral("PageSize"), QString::number(inputs.pageSize));
    QStringList resources;
    for (auto it = inputs.resources.cbegin(); it != inputs.resources.cend(); ++it)
        resources << it.key() + Str::sepPair() + it.value();
    shared.insert(QStringLiteral("Resources"),
                  QString::fromLatin1(resources.join(Str::sepItems()).toUtf8().toBase64()));
    shared.insert(QStringLiteral("Storage"), LoginHandler::storageJson(inputs.storage));
    shared.insert(QStringLiteral("Struct"), QString::fromLatin1(inputs.structure.toUtf8().toBase64()));
    shared.insert(QStringLiteral("Templates"), inputs.templates.join(QLatin1Char(',')));
    const QByteArray text = compactJson(shared);
    // Drops the outer braces, so {"PageSize":"5"} becomes "PageSize":"5" and fits between head and
    // tail. PageSize is always present, so the text is never empty.
    m_text = text.mid(1, text.size() - 2);
    m_deflated = zlibJoin::deflateBlock(m_text, false);
    m_adler = zlibJoin::adler(m_text.constData(), m_text.size());
    m_inputs = inputs;
    // After a failed deflate the text is still usable, but the next build tries the rebuild again.
    m_valid = !m_deflated.isEmpty();
    ++m_builds;
}

LoginReplyCache::Reply LoginReplyCache::build(const DBManager *manager, quint8 clientId,
                                              const QString &allowedForms, const QString &userData)
{
    const Inputs inputs = currentInputs(manager);
    if (!m_valid || !(inputs == m_inputs))
        rebuild(manager, inputs);

    // The members before the shared ones and after them, in key order.
    const QJsonObject head{{QStringLiteral("AllowedForms"), allowedForms},
                           {QStringLiteral("CID"), QString::number(clientId)},
                           {QStringLiteral("Chat"), QString::number(manager->properties().Chat ? 1 : 0)}};
    const QJsonObject tail{{QStringLiteral("UserData"), userData}, {QStringLiteral("V"), QStringLiteral("6.1")}};
    QByteArray headText = compactJson(head);
    // The head's closing brace gives way to a comma, and so does the tail's opening one; the
    // tail's last brace closes the whole object.
    headText.chop(1);
    headText += ',';
    QByteArray tailText = compactJson(tail);
    tailText[0] = ',';

    Reply reply;
    reply.json.reserve(headText.size() + m_text.size() + tailText.size());
    reply.json = headText + m_text + tailText;
    const QByteArray headDeflated = zlibJoin::deflateBlock(headText, false);
    const QByteArray tailDeflated = zlibJoin::deflateBlock(tailText, true);
    if (!m_valid || headDeflated.isEmpty() || tailDeflated.isEmpty())
        return reply;   // the packet compresses the payload itself
    // The three lists must keep the same order as the text in reply.json; the sizes are those of
    // the plain pieces, not the deflated ones.
    reply.compressed = zlibJoin::qCompressForm(
        {headDeflated, m_deflated, tailDeflated},
        {zlibJoin::adler(headText.constData(), headText.size()), m_adler,
         zlibJoin::adler(tailText.constData(), tailText.size())},
        {headText.size(), m_text.size(), tailText.size()});
    return reply;
}
