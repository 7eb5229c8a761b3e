#pragma once

#include <QByteArray>

// Pictures whose headers hide what decoding them would cost, for the tests
// that bound it.
namespace CraftedPictures {
// A true RGB PNG of side x side black pixels: every row is in the file, so a
// decoder really fills side * side * 4 bytes. Small on disk (zeros deflate
// about 1000 to 1: 292 KB for 10 000 x 10 000).
QByteArray zeroPng(int side);
// An icon (type 1) or cursor (type 2) whose one entry says 16 x 16 and holds
// the given PNG.
QByteArray iconHolding(const QByteArray &png, int type);
} // namespace CraftedPictures
