#pragma once

#include <QString>

class DBManager;
class Germ;

// Document templates of a form or object (19: the list, 20: one file) and
// the document data of a record (42: a field's formula with its name
// placeholders filled). The client builds the documents; the manager only
// reads the template folders, which lie in the project folder under the
// full name of the form (or, without such a form, of the object).
//
// Every name a client sends is one plain name inside that folder, and what
// is read must resolve inside it: "..", separators, drive names and
// symbolic links that lead out are refused (no reply, as for a missing
// file, and a text-log line saying why).
class TemplateRequests
{
public:
    // Request: the id. Reply: id "||;" entries joined by "||:", first
    // "file:stamp:sub-folder" for the files of every sub-folder, then
    // "file:stamp" for the folder's own files.
    static void LoadTemplateList(Germ &g);
    // Request: id, sub-folder (empty: the folder itself), file name, record
    // key. Reply (bytes): content "|||" stamp "|||" sub-folder ":" file.
    static void LoadTemplate(Germ &g);
    // Batch request: object, field, record. Reply: object id "||;" text.
    static QString DocumentData(Germ &g);

    // The folder name of the form of that id, else of the object; empty
    // when neither exists or the name cannot be a single folder name.
    static QString folderName(const DBManager *manager, int id);
    // The same for the requester: empty too for a form its login may not
    // open or an object it may not reach.
    static QString folderName(const Germ &g, int id);
    // Modification time as the client compares it.
    static QString timeStamp(const QString &path);
};
