#pragma once

class Germ;

// Macros that record forms run on the server (code 43). Kind 6 takes a
// field's value from the record before the one shown (or from the table's
// last record for a new one); other kinds answer an empty object.
class MacroRequests
{
public:
    // Steps joined "|||", each a JSON object; one JSON answer per step, joined
    // "|||", or a single {"error": ...} when a step fails.
    static void MacroGerm(Germ &g);
};
