#pragma once

#include <QString>

// The folder the GUI tests write their screenshots to ("screenshots" in the
// test's working folder), made when missing.
QString screenshotDir();
