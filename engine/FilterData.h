#pragma once

class Germ;

// Two small reads behind the client's filters: the record that holds each
// value the client filters by (8) and the distinct words stored in one field
// (30).
class FilterData
{
public:
    static void GetFilterData(Germ &g);
    static void FieldWords(Germ &g);
};
