/*
 * Prints what the model holds after a structure file was read, for comparing it with the file. The
 * objects command gives one line per object, while field looks up a single field and sends its
 * members through a MemberWriter: first those common to all fields, then those of its kind by
 * writeKindMembers, and last the full name. The formula-names command uses no file and only asks a
 * calculated field for the names in a formula. Failures exit with 1.
 */
#include "ProbeStructure.h"
#include "ToolCommands.h"

#include "omCalcField.h"
#include "omCombiField.h"
#include "omCompositeField.h"
#include "omConditionField.h"
#include "omDateField.h"
#include "omExecField.h"
#include "omFieldLinkField.h"
#include "omGroupField.h"
#include "omHintField.h"
#include "omLabelField.h"
#include "omNumberField.h"
#include "omObjLinkField.h"
#include "omObject.h"
#include "omPaintField.h"
#include "omPeriodField.h"
#include "omRadioField.h"
#include "omSMSField.h"
#include "omStringField.h"
#include "omTextField.h"
#include "omTimeField.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>
#include <vector>

namespace {

int listObjects(const QStringList &args, QTextStream &out, QTextStream &err)
{
    if (args.size() != 1) {
        err << "usage: objects STRUCT.json\n";
        return 1;
    }
    ProjectStructure structure;
    if (!ProbeStructure::read(args.at(0), structure, err))
        return 1;
    // The columns are separated by tabs, and tableName and fieldCount are static helpers that take
    // the object as an argument. qAsConst avoids detaching a shared Qt container in the loop.
    for (const omObject *object : qAsConst(structure.objects)) {
        out << object->id << '\t' << omObject::tableName(object) << '\t' << object->t << '\t'
            << omObject::fieldCount(object, true) << '\n';
    }
    return 0;
}

// One "name=value" line per member; texts and lists as JSON so that empty
// and blank values show.
class MemberWriter
{
public:
    // Keeps a reference to the stream, so the stream has to outlive the writer.
    explicit MemberWriter(QTextStream &out) : m_out(out) {}

    // The overload is chosen by the declared type of the member, and that decides how the value
    // looks. Pass a QString for text: a plain string literal as value would pick the bool
    // overload, because pointer to bool is a built-in conversion and ranks above the QString
    // constructor.
    void operator()(const char *name, int value) { m_out << name << '=' << value << '\n'; }
    void operator()(const char *name, bool value) { m_out << name << '=' << (value ? "true" : "false") << '\n'; }
    void operator()(const char *name, double value)
    {
        // 17 significant digits are enough to get the same double back from the text. The price is
        // that 0.1 prints as 0.10000000000000001.
        m_out << name << '=' << QString::number(value, 'g', 17) << '\n';
    }
    void operator()(const char *name, const QString &value)
    {
        // A document holds an array or an object at its top, so the text is wrapped in an array
        // and the brackets are cut off again. The text ab gives ["ab"], 6 bytes, and the middle 4
        // are "ab" with its quotes. This relies on Compact adding no line end after the bracket.
        // Line breaks inside the text come out escaped, so one member stays on one line.
        const QByteArray quoted = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        m_out << name << '=' << QString::fromUtf8(quoted.mid(1, quoted.size() - 2)) << '\n';
    }
    void operator()(const char *name, const QStringList &value)
    {
        // Here the brackets stay, so an empty list shows as [] and differs from a list with one
        // empty text, [""].
        m_out << name << '=' << QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(value)).toJson(QJsonDocument::Compact))
              << '\n';
    }
    void operator()(const char *name, const QTime &value)
    {
        // An invalid time would turn into an empty string, so it gets a word of its own. Only
        // hours and minutes are printed: 08:05:30 shows as 08:05.
        m_out << name << '=' << (value.isValid() ? value.toString(QStringLiteral("HH:mm")) : QStringLiteral("invalid"))
              << '\n';
    }

private:
    QTextStream &m_out;
};

// Writes the members that only the field's own kind has. The casts are unchecked and trust t to
// match the real class. A new field kind needs its case here, or its own members will be absent
// from the output.
void writeKindMembers(const omField *field, MemberWriter &w)
{
    switch (field->t) {
    // The braces are required: without them the jump to a later case would pass over the
    // initialization of k, which C++ does not allow.
    case Enums::FT_String: {
        const auto *k = static_cast<const omStringField *>(field);
        w("def", k->def); w("sub", k->sub); w("mask", k->mask); w("regex", k->regex);
        // The cast selects the int overload for cw, whatever its declared type.
        w("unq", k->unq); w("afit", k->afit); w("cw", int(k->cw)); w("copy", k->copy);
        break;
    }
    case Enums::FT_Number: {
        const auto *k = static_cast<const omNumberField *>(field);
        w("ni", k->ni); w("niv", k->niv); w("max_dep", k->max_dep); w("dec", k->dec);
        w("suf", k->suf); w("copy", k->copy);
        break;
    }
    case Enums::FT_Date: {
        const auto *k = static_cast<const omDateField *>(field);
        w("v", k->v); w("copy", k->copy);
        break;
    }
    case Enums::FT_Text: {
        const auto *k = static_cast<const omTextField *>(field);
        w("def", k->def); w("lc", k->lc); w("copy", k->copy);
        break;
    }
    case Enums::FT_Time: {
        const auto *k = static_cast<const omTimeField *>(field);
        w("v", k->v); w("min", k->min); w("max", k->max); w("ivl", k->ivl);
        w("list", k->list); w("ini", k->ini);
        break;
    }
    case Enums::FT_Radio: {
        const auto *k = static_cast<const omRadioField *>(field);
        w("v", k->v); w("stl", k->stl); w("var", k->var); w("ini", k->ini); w("fini", k->fini);
        w("p_in", k->p_in); w("p_out", k->p_out); w("copy", k->copy);
        break;
    }
    case Enums::FT_Composite:
        w("fla", static_cast<const omCompositeField *>(field)->fla);
        break;
    case Enums::FT_ObjLink: {
        const auto *k = static_cast<const omObjLinkField *>(field);
        w("oid", k->oid); w("def", k->def); w("bl_fid", k->bl_fid); w("ini", k->ini);
        w("in_link", k->in_link); w("p_in", k->p_in); w("p_out", k->p_out); w("copy", k->copy);
        break;
    }
    case Enums::FT_Label:
        w("col", static_cast<const omLabelField *>(field)->col);
        break;
    case Enums::FT_Combi: {
        const auto *k = static_cast<const omCombiField *>(field);
        w("var", k->var); w("ini", k->ini); w("logic", k->logic);
        break;
    }
    case Enums::FT_Paint: {
        const auto *k = static_cast<const omPaintField *>(field);
        w("col", k->col); w("fid", k->fid); w("cond", k->cond); w("val", k->val); w("fla", k->fla);
        break;
    }
    case Enums::FT_Calc: {
        const auto *k = static_cast<const omCalcField *>(field);
        w("dec", k->dec); w("suf", k->suf); w("fla", k->fla); w("sc", k->sc); w("res", k->res);
        break;
    }
    case Enums::FT_Period: {
        const auto *k = static_cast<const omPeriodField *>(field);
        w("perd", k->perd); w("df1", k->df1); w("df2", k->df2); w("neg", k->neg);
        break;
    }
    case Enums::FT_FieldLink: {
        const auto *k = static_cast<const omFieldLinkField *>(field);
        w("olfid", k->olfid); w("fidlo", k->fidlo); w("p_out", k->p_out);
        break;
    }
    case Enums::FT_SMS: {
        const auto *k = static_cast<const omSMSField *>(field);
        w("rp", k->rp); w("rg", k->rg); w("ttf", k->ttf); w("dateFid", k->dateFid);
        w("timeFid", k->timeFid); w("resFid", k->resFid);
        break;
    }
    case Enums::FT_Exec: {
        const auto *k = static_cast<const omExecField *>(field);
        w("cons", k->cons); w("lc", k->lc); w("mode", k->mode);
        break;
    }
    case Enums::FT_Hint:
        w("fla", static_cast<const omHintField *>(field)->fla);
        break;
    case Enums::FT_Condition: {
        const auto *k = static_cast<const omConditionField *>(field);
        w("a", k->a); w("cond", k->cond); w("et", k->et); w("ass_to", k->ass_to);
        w("ass_val", k->ass_val); w("b_m", k->b_m);
        break;
    }
    case Enums::FT_Group: {
        const auto *k = static_cast<const omGroupField *>(field);
        w("col", k->col); w("cnd_bg", k->cnd_bg); w("cnd_bl", k->cnd_bl); w("cnd_hd", k->cnd_hd);
        break;
    }
    // A kind without a case adds no lines; the common members and the full name are still printed
    // by showField.
    default:
        break;
    }
}

int showField(const QStringList &args, QTextStream &out, QTextStream &err)
{
    bool objectOk = false;
    bool fieldOk = false;
    // value() gives an empty string for a missing argument, and toInt fails on that, so both
    // conversions may run before the count is tested. With "s.json 12" the object number is read,
    // fieldOk stays false and the usage text is printed.
    const int objectId = args.value(1).toInt(&objectOk);
    const int fieldId = args.value(2).toInt(&fieldOk);
    if (args.size() != 3 || !objectOk || !fieldOk) {
        err << "usage: field STRUCT.json OBJ FIELD\n";
        return 1;
    }
    ProjectStructure structure;
    if (!ProbeStructure::read(args.at(0), structure, err))
        return 1;
    // The object is looked up first and the field inside it, so a wrong object number and a wrong
    // field number get different messages.
    if (const omObject *object = structure.objectById(objectId)) {
        const omField *field = object->fieldWithId(fieldId);
        if (!field) {
            err << "object " << objectId << " has no field " << fieldId << '\n';
            return 1;
        }
        MemberWriter w(out);
        // metaObject() is virtual, so this names the class that was really created and not
        // omField. Beside the t printed below, it shows whether kind and class agree.
        out << "class=" << field->metaObject()->className() << '\n';
        w("id", field->id); w("n", field->n); w("pr", field->pr); w("t", field->t);
        w("d", field->d); w("tab", field->tab); w("tip", field->tip); w("sl", field->sl);
        w("f", field->f); w("gr", field->gr);
        writeKindMembers(field, w);
        // The result of a method and not a stored member, which is why it stands apart at the end.
        w("fullName", field->fullName());
        return 0;
    }
    err << "no object " << objectId << '\n';
    return 1;
}

int formulaNames(const QStringList &args, QTextStream &out, QTextStream &err)
{
    if (args.size() != 1) {
        err << "usage: formula-names FORMULA\n";
        return 1;
    }
    // A throwaway field with id 0 and an empty name; formulaFieldNames takes no argument, so the
    // formula is passed in through fla.
    omCalcField calc(0, QString());
    calc.fla = args.at(0);
    const QStringList names = calc.formulaFieldNames();
    // A formula without field names prints nothing, and the exit code is still 0.
    for (const QString &name : names)
        out << name << '\n';
    return 0;
}

} // namespace

KIVO_TOOL_COMMAND("objects", "STRUCT.json  one line per object: id, table name, kind, field count", listObjects);
KIVO_TOOL_COMMAND("field", "STRUCT.json OBJ FIELD  the members of one field as read", showField);
KIVO_TOOL_COMMAND("formula-names", "FORMULA  the field names that a Calc formula uses", formulaNames);
