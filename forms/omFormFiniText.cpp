/*
 * Reads and writes `f` and the text `fini`, taking `f` first because `fini` is handled only while
 * it is set.
 */
#include "omFormFiniText.h"

#include "omFormSink.h"
#include "omFormSource.h"

void omFormFiniText::readFiniText(const omFormSource &s, int &f)
{
    s.take("f", f);
    if (f != 0)
        s.take("fini", fini);
}

void omFormFiniText::writeFiniText(omFormSink &s, int f) const
{
    if (f == 0)
        return;
    s.number("f", f);
    if (!fini.isEmpty())
        s.text("fini", fini);
}
