// The rows of a text image in the converter's own layout, read from a
// regular file by several threads at once: row y of a picture `width` wide
// starts at a known offset, start + y * (4 * width + 1), so no thread needs
// the rows before its own.
//
// A row is in the layout when it is one whitespace byte, then `width` fields
// of four bytes that formatted extraction reads as one number each (the
// converter's "%4d"), the byte after the last field not a digit (or the end
// of the file). Such a row gives exactly the values that reading it value by
// value gives; the first row that is not in the layout, and every row after
// it, are left to the general reader.
#pragma once

#include <sys/types.h>

#include <cstddef>

struct LayoutPlan {
  int fd = -1;
  off_t start = 0;  // the byte after the height: row 0's leading whitespace
  int width = 0;
  int height = 0;
  // The picture, bottom-up and three bytes a pixel: the first row read goes
  // to the top, each level's low 8 bits to all three samples.
  unsigned char* pixels = nullptr;
  unsigned threads = 1;  // at most this many, the calling thread included
  // Fields one thread reads at a time (a row or a run of rows, or a piece
  // of a wide row), which bounds each thread's buffer.
  std::size_t unitFields = std::size_t{1} << 16;
};

// Bytes of one row of the layout: its whitespace and its fields.
inline long long LayoutRowBytes(int width) { return 4LL * width + 1; }

// Reads the rows from the top while they are in the layout and returns how
// many were, all of them placed in `pixels`; a read error or a short file
// counts as a row out of the layout. Rows after that count may have been
// written too, and are the general reader's to overwrite.
int ReadLayoutRows(const LayoutPlan& plan);
