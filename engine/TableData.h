#pragma once

class Germ;

// The single requests that read record and table data without changing it:
// values of one record (15) or of several (18), also through link chains;
// the chosen columns of every row of an object that passes a filter (16) or
// of a table the client names (17); and the first rows of a table (39).
class TableData
{
public:
    static void RecordValues(Germ &g);
    static void RecordValues2(Germ &g);
    static void TableRows(Germ &g);
    static void TableIds(Germ &g);
    static void AllRows(Germ &g);
};
