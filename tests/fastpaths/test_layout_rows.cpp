// Rows in the converter's layout are read by offset, several threads at once.
// They must stop at exactly the first row that reading value by value would
// read differently, and place every row before it, however the rows are cut
// into units and shared out.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "LayoutRows.h"

namespace {

int MemoryFile(const std::string& text) {
  const int fd = memfd_create("layout_rows", 0);
  EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  return fd;
}

int Level(int x, int y) { return (x * 7 + y * 13) % 256; }

// A text image as the converter writes it, its rows as strings for a case to
// damage; the size line is ours to skip with `start`.
struct Text {
  int width, height;
  std::string head;
  std::vector<std::string> rows;
  std::string tail = "\n";
  Text(int w, int h) : width(w), height(h) {
    head = std::to_string(w) + " " + std::to_string(h);
    for (int y = 0; y < h; ++y) {
      std::string r = "\n";
      for (int x = 0; x < w; ++x) {
        char f[8];
        std::snprintf(f, sizeof f, "%4d", Level(x, y));
        r += f;
      }
      rows.push_back(r);
    }
  }
  std::string Whole() const {
    std::string s = head;
    for (const std::string& r : rows) s += r;
    return s + tail;
  }
};

// The rows of `text` (kept in memory file fd) into `pixels`.
LayoutPlan Plan(int fd, const Text& text, std::vector<unsigned char>& pixels, unsigned threads, std::size_t unit) {
  LayoutPlan plan;
  plan.fd = fd;
  plan.start = static_cast<off_t>(text.head.size());
  plan.width = text.width;
  plan.height = text.height;
  plan.pixels = pixels.data();
  plan.threads = threads;
  plan.unitFields = unit;
  return plan;
}

struct Damage {
  const char* name;
  // Changes row k of the text (or its end) and says which row is the first
  // out of the layout: k, or the height when the change keeps the layout.
  std::function<int(Text&, int k)> apply;
};

const int kHeight = 9;

const Damage kDamages[] = {
    {"none", [](Text&, int) { return kHeight; }},
    // Still the layout: any whitespace before a row, a number filling its
    // field, nothing after the last row.
    {"tab before the row", [](Text& t, int k) { t.rows[k][0] = '\t'; return kHeight; }},
    {"carriage return before the row", [](Text& t, int k) { t.rows[k][0] = '\r'; return kHeight; }},
    {"four digits at the row's start", [](Text& t, int k) { t.rows[k].replace(1, 4, "1234"); return kHeight; }},
    {"no line end at the end", [](Text& t, int) { t.tail.clear(); return kHeight; }},
    {"words after the last row", [](Text& t, int) { t.tail = " junk 12"; return kHeight; }},
    // Out of it: the same values may follow, but not at their offsets, or
    // not as fields of four.
    {"two line ends", [](Text& t, int k) { t.rows[k].insert(0, "\n"); return k; }},
    {"no whitespace before the row", [](Text& t, int k) { t.rows[k][0] = 'x'; return k; }},
    // A digit there lengthens the last number of the row before.
    {"a digit before the row", [](Text& t, int k) { t.rows[k][0] = '7'; return k > 0 ? k - 1 : 0; }},
    {"a sign", [](Text& t, int k) { t.rows[k].replace(5, 4, "  +3"); return k; }},
    {"four digits after a number", [](Text& t, int k) { t.rows[k].replace(5, 4, "1234"); return k; }},
    {"a space inside a field", [](Text& t, int k) { t.rows[k].replace(9, 4, " 1 2"); return k; }},
    {"a word", [](Text& t, int k) { t.rows[k].replace(13, 4, "   x"); return k; }},
    {"a zero byte", [](Text& t, int k) { t.rows[k][t.rows[k].size() - 2] = '\0'; return k; }},
    {"a field of five", [](Text& t, int k) { t.rows[k].replace(1, 4, "12345"); return k; }},
    {"a row short", [](Text& t, int k) { t.rows[k].pop_back(); return k; }},
    {"the text cut in the row", [](Text& t, int k) {
       t.rows[k].resize(10);
       t.rows.resize(static_cast<std::size_t>(k) + 1);
       t.tail.clear();
       return k;
     }},
    // A digit after the last row's last field would lengthen its number.
    {"a digit after the last row", [](Text& t, int) { t.tail = "5"; return kHeight - 1; }},
};

TEST(LayoutRows, StopAtTheFirstRowOutOfTheLayoutAndPlaceEveryRowBefore) {
  const int w = 7;
  for (const Damage& d : kDamages) {
    for (int k : {0, 4, kHeight - 1}) {
      Text text(w, kHeight);
      const int expected = d.apply(text, k);
      const std::string whole = text.Whole();
      const int fd = MemoryFile(whole);
      // Units of one field (pieces of a row), of rows, and one unit.
      for (std::size_t unit : {1, 3, 7, 20, 1 << 16}) {
        for (unsigned threads : {1u, 4u}) {
          std::vector<unsigned char> pixels(static_cast<std::size_t>(w) * kHeight * 3, 0xEE);
          const int rows = ReadLayoutRows(Plan(fd, text, pixels, threads, unit));
          const std::string where = std::string(d.name) + ", row " + std::to_string(k) + ", unit " +
                                    std::to_string(unit) + ", threads " + std::to_string(threads);
          ASSERT_EQ(rows, expected) << where;
          int wrong = 0;
          for (int y = 0; y < rows; ++y) {
            const bool filled = d.name == std::string("four digits at the row's start") && y == k;
            const int want0 = filled ? 1234 & 0xFF : Level(0, y);
            for (int x = 0; x < w; ++x) {
              const unsigned char* px = &pixels[(static_cast<std::size_t>(kHeight - 1 - y) * w + x) * 3];
              const int want = x == 0 ? want0 : Level(x, y);
              wrong += px[0] != want || px[1] != want || px[2] != want;
            }
          }
          EXPECT_EQ(wrong, 0) << where;
        }
      }
      close(fd);
    }
  }
}

TEST(LayoutRows, ManyThreadsOverManyUnitsPlaceTheSamePicture) {
  // 3000 units of one row piece each, raced for by eight threads.
  const int w = 300, h = 100;
  const Text text(w, h);
  const int fd = MemoryFile(text.Whole());
  std::vector<unsigned char> pixels(static_cast<std::size_t>(w) * h * 3, 0);
  ASSERT_EQ(ReadLayoutRows(Plan(fd, text, pixels, 8, 10)), h);
  int wrong = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) wrong += pixels[(static_cast<std::size_t>(h - 1 - y) * w + x) * 3 + 1] != Level(x, y);
  EXPECT_EQ(wrong, 0);
  close(fd);
}

}  // namespace
