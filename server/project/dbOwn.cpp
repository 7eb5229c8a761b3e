#include "dbOwn.h"

// A plain value: the compiler's copy and assignment copy every member.
