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
// A PNG of zero rows of any bit depth and colour type (6: RGBA).
QByteArray zeroPng(int width, int height, int depth, int colourType);
// A real 16 x 16 JPEG (CMYK or YCbCr, 4:4:4 or 4:2:0, progressive or
// baseline) whose frame header then says width x height: the decoder sizes
// its buffers by the frame header and fills what the data leaves out.
QByteArray jpegClaiming(int width, int height, bool cmyk, bool progressive, bool fullChroma);
// A BMP of 24-bit rows stored top down (negative height).
QByteArray topDownBmp(int width, int height);
// A 16 x 16 RGB PNG carrying `chunks` zTXt chunks before its pixels, each
// inflating to `textBytes` bytes of text (about 1000 times what it takes).
QByteArray textChunkPng(int chunks, int textBytes);
// A progressive greyscale JPEG of side x side of one grey whose last scan is
// repeated until the file holds `scans` scans: every scan is one more pass
// over all the coefficients, a few bytes each.
QByteArray manyScanJpeg(int side, int scans);
// An ICO whose one entry is a bitmap of width x height (its header height
// counts the AND mask, twice the picture), of two colours side by side.
QByteArray bitmapIcon(int width, int height);
} // namespace CraftedPictures
