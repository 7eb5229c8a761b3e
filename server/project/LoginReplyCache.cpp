/*
 * Builds the login reply from three pieces of JSON text: a head and a tail that depend on the
 * client, and between them a shared part that depends on the project. Each call reads the
 * project's current inputs and makes the shared part again only if they differ from those it was
 * made from. Heads and tails are looked up by their values. The texts are then joined, and so are
 * their separately deflated forms, without compressing the whole again.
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

LoginReplyCache::Inputs LoginReplyCache::currentInputs(const DBManager *manager) const
{
    Inputs in;
    in.structure = manager->structureText();
    in.resources = manager->resourceIndex();
    in.templates = manager->templateOwners();
    in.storage = LoginHandler(manager).storageValues();
    in.pageSize = manager->pageSize();
    in.promo = manager->promoRequested();
    // The page itself is not read for the comparison: its time and size stand for its content, and
    // -1 marks a missing file. Without a promo request both keep their defaults, so a change to
    // the file causes no rebuild.
    if (in.promo) {
        const QFileInfo promo(manager->projectDir().filePath(QStringLiteral("promo.html")));
        in.promoTime = promo.lastModified();
        in.promoSize = promo.exists() ? promo.size() : -1;
    }
    return in;
}

void LoginReplyCache::rebuild(const DBManager *manager, const Inputs &inputs)
{
    QJsonObject shared;
    if (inputs.promo)
        shared.insert(QStringLiteral("P"), LoginHandler(manager).promoPage());
    shared.insert(QStringLiteral("PageSize"), QString::number(inputs.pageSize));
    QStringList resources;
    for (auto it = inputs.resources.cbegin(); it != inputs.resources.cend(); ++it)
        resources << it.key() + Str::sepPair() + it.value();
    shared.insert(QStringLiteral("Resources"),
                  QString::fromLatin1(resources.join(Str::sepItems()).toUtf8().toBase64()));
    shared.insert(QStringLiteral("Storage"), LoginHandler(manager).storageJson());
    shared.insert(QStringLiteral("Struct"), QString::fromLatin1(inputs.structure.toUtf8().toBase64()));
    shared.insert(QStringLiteral("Templates"), inputs.templates.join(QLatin1Char(',')));
    const QByteArray text = compactJson(shared);
    // Drops the outer braces, so {"PageSize":"5"} becomes "PageSize":"5" and can stand between
    // head and tail.
    m_text = text.mid(1, text.size() - 2);
    // Not marked as last, because the tail's block still follows in the joined stream.
    m_deflated = zlibJoin::deflateBlock(m_text, false);
    m_adler = zlibJoin::adler(m_text.constData(), m_text.size());
    m_inputs = inputs;
    // After a failed deflate the text is still good for this reply, and the next call tries the
    // rebuild again.
    m_valid = !m_deflated.isEmpty();
    ++m_builds;
}

LoginReplyCache::Reply LoginReplyCache::build(const DBManager *manager, quint8 clientId,
                                              const QString &allowedForms, const QString &userData)
{
    const Inputs inputs = currentInputs(manager);
    if (!m_valid || !(inputs == m_inputs))
        rebuild(manager, inputs);

    // The members before the shared ones and after them, in key order,
    // each with its deflated form, made once for the same values.
    const bool chat = manager->properties().Chat;
    // The number and the chat flag take one character each, so the rights text after them cannot
    // be confused with either.
    const QString headKey = QString(QChar(ushort(clientId))) + QLatin1Char(chat ? '1' : '0') + allowedForms;
    const Piece *headPiece = piece(m_heads, headKey, false, [&] {
        const QJsonObject head{{QStringLiteral("AllowedForms"), allowedForms},
                               {QStringLiteral("CID"), QString::number(clientId)},
                               {QStringLiteral("Chat"), QString::number(chat ? 1 : 0)}};
        QByteArray text = compactJson(head);
        // The closing brace gives way to the comma before the shared members; in the tail a comma
        // replaces the opening brace.
        text.chop(1);
        text += ',';
        return text;
    });
    // Tails have a hash of their own, so adding one, or clearing them, cannot invalidate
    // headPiece.
    const Piece *tailPiece = piece(m_tails, userData, true, [&] {
        const QJsonObject tail{{QStringLiteral("UserData"), userData}, {QStringLiteral("V"), QStringLiteral("6.1")}};
        QByteArray text = compactJson(tail);
        text[0] = ',';
        return text;
    });

    Reply reply;
    reply.json.reserve(headPiece->text.size() + m_text.size() + tailPiece->text.size());
    reply.json += headPiece->text;
    reply.json += m_text;
    reply.json += tailPiece->text;
    if (!m_valid || headPiece->deflated.isEmpty() || tailPiece->deflated.isEmpty())
        return reply;   // the packet compresses the payload itself
    reply.compressed = zlibJoin::qCompressForm({headPiece->deflated, m_deflated, tailPiece->deflated},
                                               {headPiece->adler, m_adler, tailPiece->adler},
                                               {headPiece->text.size(), m_text.size(), tailPiece->text.size()});
    return reply;
}

// The pointer leads into the hash and holds only until the next insertion into it. A full hash is
// emptied before the new piece goes in, so the piece returned is always present.
const LoginReplyCache::Piece *LoginReplyCache::piece(QHash<QString, Piece> &pieces, const QString &key, bool last,
                                                     const std::function<QByteArray()> &makeText)
{
    const auto found = pieces.constFind(key);
    if (found != pieces.constEnd())
        return &found.value();
    Piece made;
    made.text = makeText();
    made.deflated = zlibJoin::deflateBlock(made.text, last);
    made.adler = zlibJoin::adler(made.text.constData(), made.text.size());
    ++m_pieceDeflates;
    if (pieces.size() >= maxPieces)
        pieces.clear();
    return &pieces.insert(key, made).value();
}
