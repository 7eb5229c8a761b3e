/*
 * Reads and writes `f` with its two type and value pairs; while `f` is 0 the pairs are neither
 * read nor written.
 */
#include "omFormFiniPair.h"

#include "omFormSink.h"
#include "omFormSource.h"

void omFormFiniPair::readFini(const omFormSource &s, int &f)
{
    s.take("f", f);
    if (f == 0)
        return;
    // The type decides for the pair: a type without a value gives value 0, a value without a type
    // is ignored.
    if (s.has("fini1_t")) {
        fini1_t = s.number("fini1_t");
        fini1_v = s.number("fini1_v", 0);
    }
    if (s.has("fini2_t")) {
        fini2_t = s.number("fini2_t");
        fini2_v = s.number("fini2_v", 0);
    }
}

void omFormFiniPair::writeFini(omFormSink &s, int f) const
{
    if (f == 0)
        return;
    s.number("f", f);
    if (fini1_t != -1) {
        s.number("fini1_t", fini1_t);
        s.number("fini1_v", fini1_v);
    }
    if (fini2_t != -1) {
        s.number("fini2_t", fini2_t);
        s.number("fini2_v", fini2_v);
    }
}
