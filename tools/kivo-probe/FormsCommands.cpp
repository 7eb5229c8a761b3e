/*
 * Shows how forms are read from a structure file and how result forms take condition texts apart.
 * The forms command loads the file through ProbeStructure and prints one tab-separated line per
 * form, whose last column comes from summary and depends on the kind. The splitcond and postconds
 * commands need no structure file: they pass their text straight to omFormRes and print the parts
 * as a JSON array. A wrong number of arguments gives exit code 1 here.
 */
#include "ProbeStructure.h"
#include "ToolCommands.h"

#include "omForm.h"
#include "omFormBal.h"
#include "omFormBalObj.h"
#include "omFormEmailNotify.h"
#include "omFormHtml.h"
#include "omFormLink.h"
#include "omFormRes.h"
#include "omFormSMS.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <memory>

namespace {

// JSON keeps the borders between items visible: the list of "a,b" and an empty text prints as
// ["a,b",""], where a plain join would blur them.
QString jsonList(const QStringList &list)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(list)).toJson(QJsonDocument::Compact));
}

// What each kind holds, in a few words.
QString summary(const omForm *form)
{
    // The casts below are unchecked and rely on t agreeing with the real class of the form. A new
    // case must cast to the class that carries that kind.
    switch (form->t) {
    case Enums::FM_Link: {
        const auto *f = static_cast<const omFormLink *>(form);
        // The form of arg that fills several places in one pass takes strings only, so the sizes
        // are converted first.
        return QStringLiteral("fields=%1 children=%2").arg(QString::number(f->fields.size()),
                                                           QString::number(f->children.size()));
    }
    case Enums::FM_Res: {
        const auto *f = static_cast<const omFormRes *>(form);
        return QStringLiteral("fields=%1 columns=%2 postcalcs=%3 rt=%4")
            .arg(QString::number(f->fields.size()), QString::number(f->resFields.size()),
                 QString::number(f->postCalcs.size()), QString::number(f->rt));
    }
    case Enums::FM_Bal: {
        const auto *f = static_cast<const omFormBal *>(form);
        // Gathers the oid of each binding in list order, so two bindings with oids 4 and 9 print
        // as bindings=4,9 and a form without bindings prints nothing after the equals sign.
        QStringList oids;
        for (const omFormBalObj *binding : f->balObjs)
            oids.append(QString::number(binding->oid));
        return QStringLiteral("extra=%1 bindings=%2 fields=%3")
            .arg(QString::number(f->extraFields.size()), oids.join(QLatin1Char(',')),
                 QString::number(f->fields.size()));
    }
    case Enums::FM_Html:
        // Prints the size of src and not its content, which keeps the form on a single output
        // line.
        return QStringLiteral("src=%1").arg(static_cast<const omFormHtml *>(form)->src.size());
    case Enums::FM_SMS:
        return QStringLiteral("roid=%1").arg(static_cast<const omFormSMS *>(form)->roid);
    case Enums::FM_EmailNotify: {
        const auto *f = static_cast<const omFormEmailNotify *>(form);
        return QStringLiteral("fields=%1 valid=%2")
            .arg(QString::number(f->fields.size()),
                 f->isValid() ? QStringLiteral("true") : QStringLiteral("false"));
    }
    // Other kinds have an empty summary; the caller still writes the tab before it, so the column
    // count stays the same.
    default:
        return QString();
    }
}

// forms STRUCT.json: id, kind, oid, full name and a summary for each form a
// project manager loads from the structure, in its order.
int forms(const QStringList &args, QTextStream &out, QTextStream &err)
{
    if (args.size() != 1) {
        err << "usage: forms STRUCT.json\n";
        return 1;
    }
    ProjectStructure structure;
    // read is given err for its messages, so a failure needs only the exit code here.
    if (!ProbeStructure::read(args.at(0), structure, err))
        return 1;
    // qAsConst keeps the loop from detaching, and so copying, a shared Qt container.
    for (const omForm *form : qAsConst(structure.forms)) {
        out << form->id << '\t' << form->t << '\t' << form->oid << '\t' << form->fullName() << '\t'
            << summary(form) << '\n';
    }
    return 0;
}

// splitcond TEXT: name, operator and value as a JSON array.
int splitcond(const QStringList &args, QTextStream &out, QTextStream &err)
{
    if (args.size() != 1) {
        err << "usage: splitcond TEXT\n";
        return 1;
    }
    // splitCondition is static, so no form has to be built for it.
    out << jsonList(omFormRes::splitCondition(args.at(0))) << '\n';
    return 0;
}

// postconds TEXT: the single conditions of a post-condition text.
int postconds(const QStringList &args, QTextStream &out, QTextStream &err)
{
    if (args.size() != 1) {
        err << "usage: postconds TEXT\n";
        return 1;
    }
    // postConditionList takes no argument and works on the form's own text, so a bare form is made
    // and only pcf is set.
    omFormRes form;
    form.pcf = args.at(0);
    out << jsonList(form.postConditionList()) << '\n';
    return 0;
}

} // namespace

KIVO_TOOL_COMMAND("forms", "STRUCT.json  one line per loaded form: id, kind, oid, full name, summary", forms);
KIVO_TOOL_COMMAND("splitcond", "TEXT  a condition [name]op value as [name, operator, value]", splitcond);
KIVO_TOOL_COMMAND("postconds", "TEXT  the single conditions of a post-condition text", postconds);
