/*
 * Converts one structure item between JSON and element text by loading it into a model object and
 * asking that object to write itself out. The three command handlers share one path: converterFor
 * checks the arguments and finds the table row for KIND, the input is read and parsed, and the
 * row's function for the wanted direction does the conversion. The result goes to out and messages
 * go to err. A wrong call, an unknown kind, unreadable input and a failed conversion all end with
 * exit code 1.
 */
#include "ToolCommands.h"

#include "omField.h"
#include "omForm.h"
#include "omObject.h"

#include <QDomDocument>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>

// Conversions of one structure item through the model:
//   --to-json KIND JSON   JSON in, JSON out (read and written back)
//   --to-xml KIND JSON    JSON in, the XML-like element text out
//   --from-xml KIND XML   the XML-like element text in, JSON out
// The input is the text itself, a file name, or "-" for standard input.
// Each kind of item is one entry of the converter table below.

namespace {

// The table below fills this struct by position, so the order of the three pointers must match the
// order inside the braces there. The two that take JSON have different signatures from each other,
// but keep the order in mind when adding a direction.
struct Converter {
    // Each returns false with a message when the input makes no item.
    bool (*jsonToJson)(const QJsonObject &in, QJsonObject &out, QString &error);
    bool (*jsonToXml)(const QJsonObject &in, QString &out, QString &error);
    bool (*xmlToJson)(const QDomElement &in, QJsonObject &out, QString &error);
};

// One text for the three field converters, used whenever the factory in omObject hands back a null
// pointer.
const QString kNoField = QStringLiteral("the item makes no field (no \"id\" or a type without a class)");

// The object converters have no failing path, which is why the error parameter is unnamed: an
// omObject is built first with placeholder values and then filled from the input. Input that lacks
// expected keys is therefore not reported here; it shows only in what is written back.
bool objectJsonToJson(const QJsonObject &in, QJsonObject &out, QString &)
{
    omObject object(-1, QString(), -1);
    object.fromJson(in);
    out = object.toJson();
    return true;
}

bool objectJsonToXml(const QJsonObject &in, QString &out, QString &)
{
    omObject object(-1, QString(), -1);
    object.fromJson(in);
    out = object.toXml();
    return true;
}

bool objectXmlToJson(const QDomElement &in, QJsonObject &out, QString &)
{
    omObject object(-1, QString(), -1);
    object.fromXml(in);
    out = object.toJson();
    return true;
}

// Fields cannot be built first and filled later as objects are, because the class depends on the
// input. The factory picks it and returns a new field or null; unique_ptr takes ownership, so the
// field is deleted on every return path.
bool fieldJsonToJson(const QJsonObject &in, QJsonObject &out, QString &error)
{
    std::unique_ptr<omField> field(omObject::fieldFromJson(in));
    if (!field) {
        error = kNoField;
        return false;
    }
    out = field->toJson();
    return true;
}

bool fieldJsonToXml(const QJsonObject &in, QString &out, QString &error)
{
    std::unique_ptr<omField> field(omObject::fieldFromJson(in));
    if (!field) {
        error = kNoField;
        return false;
    }
    out = field->toXml();
    return true;
}

// Same null rule as the JSON input, only the factory differs; out stays untouched when false is
// returned.
bool fieldXmlToJson(const QDomElement &in, QJsonObject &out, QString &error)
{
    std::unique_ptr<omField> field(omObject::fieldFromXml(in));
    if (!field) {
        error = kNoField;
        return false;
    }
    out = field->toJson();
    return true;
}

// The form counterpart of kNoField, for a null result from either omForm factory.
const QString kNoForm = QStringLiteral("the item makes no form (no kind 1 to 6, no \"id\" or no name)");

// Forms follow the field pattern: a static factory chooses the class from the item, and the
// unique_ptr here owns the result until the text or JSON has been taken from it.
bool formJsonToJson(const QJsonObject &in, QJsonObject &out, QString &error)
{
    std::unique_ptr<omForm> form(omForm::fromStructureItem(in));
    if (!form) {
        error = kNoForm;
        return false;
    }
    out = form->toJson();
    return true;
}

bool formJsonToXml(const QJsonObject &in, QString &out, QString &error)
{
    std::unique_ptr<omForm> form(omForm::fromStructureItem(in));
    if (!form) {
        error = kNoForm;
        return false;
    }
    out = form->toXml();
    return true;
}

bool formXmlToJson(const QDomElement &in, QJsonObject &out, QString &error)
{
    std::unique_ptr<omForm> form(omForm::fromXmlElement(in));
    if (!form) {
        error = kNoForm;
        return false;
    }
    out = form->toJson();
    return true;
}

// Built on the first call and kept until the program ends, so references and pointers into it stay
// valid. A new kind needs its three functions and one row here; the list of known kinds in the
// error message follows by itself, sorted by key as QMap keeps it: field, form, object.
const QMap<QString, Converter> &converters()
{
    static const QMap<QString, Converter> table = {
        {QStringLiteral("object"), {objectJsonToJson, objectJsonToXml, objectXmlToJson}},
        {QStringLiteral("field"), {fieldJsonToJson, fieldJsonToXml, fieldXmlToJson}},
        {QStringLiteral("form"), {formJsonToJson, formJsonToXml, formXmlToJson}},
    };
    return table;
}

// Fills data from one of the three input forms, or prints the reason and returns false.
bool readInput(const QString &arg, QByteArray &data, QTextStream &err)
{
    // The trimmed copy serves only to look at the first character; the text is passed on as given.
    // So "  {...}" counts as JSON text, while "[1]" starts with neither character and is tried as
    // a file name.
    const QString trimmed = arg.trimmed();
    if (trimmed.startsWith(QLatin1Char('{')) || trimmed.startsWith(QLatin1Char('<'))) {
        data = arg.toUtf8();
        return true;
    }
    QFile file(arg);
    // For "-" the QFile is attached to the already open stdin and its own name plays no part;
    // otherwise the name is opened as usual. Both ways leave the reason in errorString on failure.
    const bool opened = arg == QLatin1String("-") ? file.open(stdin, QIODevice::ReadOnly)
                                                  : file.open(QIODevice::ReadOnly);
    if (!opened) {
        err << "cannot read " << arg << ": " << file.errorString() << '\n';
        return false;
    }
    data = file.readAll();
    return true;
}

// Returns null after printing the message, so callers only have to stop. A non-null result also
// proves that there are exactly two arguments, which is what allows the callers to use args.at(1)
// unchecked. The pointer refers into the static table and must not be deleted.
const Converter *converterFor(const QStringList &args, const char *usage, QTextStream &err)
{
    if (args.size() != 2) {
        err << "usage: " << usage << '\n';
        return nullptr;
    }
    const auto &table = converters();
    const auto it = table.constFind(args.at(0));
    if (it == table.cend()) {
        err << "unknown kind " << args.at(0) << " (known: " << table.keys().join(QStringLiteral(", "))
            << ")\n";
        return nullptr;
    }
    return &it.value();
}

bool readJson(const QString &arg, QJsonObject &json, QTextStream &err)
{
    QByteArray data;
    if (!readInput(arg, data, err))
        return false;
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(data, &parseError);
    // Covers two cases at once: text that does not parse leaves a null document, and valid JSON of
    // another shape, such as an array, is no object either.
    if (!doc.isObject()) {
        err << "not a JSON object: " << parseError.errorString() << '\n';
        return false;
    }
    json = doc.object();
    return true;
}

const char kToJsonUsage[] = "--to-json KIND JSON";
const char kToXmlUsage[] = "--to-xml KIND JSON";
const char kFromXmlUsage[] = "--from-xml KIND XML";

int toJson(const QStringList &args, QTextStream &out, QTextStream &err)
{
    const Converter *converter = converterFor(args, kToJsonUsage, err);
    QJsonObject in;
    // The order matters: a wrong KIND is reported before readJson runs, so standard input is not
    // consumed for a call that cannot succeed.
    if (!converter || !readJson(args.at(1), in, err))
        return 1;
    QJsonObject result;
    QString error;
    if (!converter->jsonToJson(in, result, error)) {
        err << error << '\n';
        return 1;
    }
    // Compact keeps the whole item on one line, which suits line-based tools and comparisons.
    out << QString::fromUtf8(QJsonDocument(result).toJson(QJsonDocument::Compact)) << '\n';
    return 0;
}

int toXml(const QStringList &args, QTextStream &out, QTextStream &err)
{
    const Converter *converter = converterFor(args, kToXmlUsage, err);
    QJsonObject in;
    if (!converter || !readJson(args.at(1), in, err))
        return 1;
    QString result;
    QString error;
    if (!converter->jsonToXml(in, result, error)) {
        err << error << '\n';
        return 1;
    }
    out << result << '\n';
    return 0;
}

int fromXml(const QStringList &args, QTextStream &out, QTextStream &err)
{
    const Converter *converter = converterFor(args, kFromXmlUsage, err);
    // Tested by itself here, as the XML input goes through readInput and QDomDocument in place of
    // readJson.
    if (!converter)
        return 1;
    QByteArray data;
    if (!readInput(args.at(1), data, err))
        return 1;
    QDomDocument doc;
    QString message;
    int line = 0;
    int column = 0;
    // The bytes go in undecoded, so the parser handles the encoding. On failure it fills in the
    // message and the position, which are printed as line:column.
    if (!doc.setContent(data, &message, &line, &column)) {
        err << "not an element text: " << message << " at " << line << ':' << column << '\n';
        return 1;
    }
    QJsonObject result;
    QString error;
    // The root element is the item itself; the converters get no surrounding document.
    if (!converter->xmlToJson(doc.documentElement(), result, error)) {
        err << error << '\n';
        return 1;
    }
    out << QString::fromUtf8(QJsonDocument(result).toJson(QJsonDocument::Compact)) << '\n';
    return 0;
}

} // namespace

KIVO_TOOL_COMMAND("--to-json", "KIND JSON  read a structure item (object, field, form) and write it back as JSON", toJson);
KIVO_TOOL_COMMAND("--to-xml", "KIND JSON  read a structure item (object, field, form) and write its element text", toXml);
KIVO_TOOL_COMMAND("--from-xml", "KIND XML  read an element text (object, field, form) and write the item as JSON", fromXml);
