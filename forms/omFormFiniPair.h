#pragma once

class omFormSink;
class omFormSource;

// The number "f" of a Number or Calc setting and, while it is set, the two
// initial values that go with it: each a type "_t" (-1 for none) and a value
// "_v", read and written as a pair.
class omFormFiniPair
{
public:
    int fini1_t = -1;
    int fini1_v = 0;
    int fini2_t = -1;
    int fini2_v = 0;

protected:
    // Takes "f" when present; the pairs only while f is set.
    void readFini(const omFormSource &s, int &f);
    // "f" and the set pairs, or nothing while f is 0.
    void writeFini(omFormSink &s, int f) const;
};
