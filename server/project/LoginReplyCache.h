#pragma once

#include "ServingHost.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>

class DBManager;

// The login reply of a project, built from a part that is the same for
// every login (structure, resources, templates, storage, page size, promo
// page) and the client's own members around it. The shared part is kept
// with its compressed form until one of its inputs changes, so that a login
// deflates only the few client bytes; the joined stream inflates to the very
// text that LoginHandler::replyJson makes of the same members.
class LoginReplyCache
{
public:
    // The reply's payload and its qCompress form, as packets carry it.
    using Reply = ServingHost::LoginReply;

    Reply build(const DBManager *manager, quint8 clientId, const QString &allowedForms,
                const QString &userData);

    // How often the shared part was made (it is made again on a change).
    int sharedBuilds() const { return m_builds; }
    // How often a client's members were made and deflated: the same values
    // again (a number used before, the same rights) reuse their bytes.
    int pieceDeflates() const { return m_pieceDeflates; }
    // Client pieces kept; past it they are all forgotten and made afresh.
    static constexpr int maxPieces = 1024;

private:
    struct Inputs {
        QString structure;
        QMap<QString, QString> resources;
        QStringList templates;
        // What the "Storage" member is made of: its JSON is made and
        // compressed only when one changes.
        QStringList storage;
        int pageSize = 0;
        bool promo = false;
        QDateTime promoTime;
        qint64 promoSize = -1;
        bool operator==(const Inputs &o) const
        {
            return pageSize == o.pageSize && promo == o.promo && promoTime == o.promoTime
                && promoSize == o.promoSize && storage == o.storage && templates == o.templates
                && resources == o.resources && structure == o.structure;
        }
    };

    struct Piece {
        QByteArray text;
        QByteArray deflated;   // empty: the deflate failed
        quint32 adler = 1;
    };
    // A deflate at level 9 clears its 64 KiB hash table first: dearer than
    // the few bytes it compresses, so each piece is deflated once.
    const Piece *piece(QHash<QString, Piece> &pieces, const QString &key, bool last,
                       const std::function<QByteArray()> &makeText);

    Inputs currentInputs(const DBManager *manager) const;
    void rebuild(const DBManager *manager, const Inputs &inputs);

    bool m_valid = false;
    Inputs m_inputs;
    QByteArray m_text;        // the shared members, without braces
    QByteArray m_deflated;    // raw deflate of m_text, not final
    quint32 m_adler = 1;
    int m_builds = 0;
    QHash<QString, Piece> m_heads;   // by number, chat and rights
    QHash<QString, Piece> m_tails;   // by user data
    int m_pieceDeflates = 0;
};
