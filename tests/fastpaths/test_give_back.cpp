// The pages greyscribe -n gives back once their rows are formatted: whole
// pages only, all within the rows, none of a row not yet formatted.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "Converter.h"

namespace {

struct Case {
  const char* name;
  std::uintptr_t base;
  std::size_t stride, height, first, n;
  std::uintptr_t from, to;  // from == to: nothing
};

const Case kCases[] = {
    // 8 rows of 1024 bytes, pages of 4096: rows from the top 0..3 are the
    // last 4 KiB in memory (bottom-up), exactly one page.
    {"TopRowsAreTheLastPage", 0x10000, 1024, 8, 0, 4, 0x11000, 0x12000},
    {"NextRowsTheFirstPage", 0x10000, 1024, 8, 4, 4, 0x10000, 0x11000},
    {"AllRowsBothPages", 0x10000, 1024, 8, 0, 8, 0x10000, 0x12000},
    // Rows of 1000 bytes: the top five (3000..8000) hold the page from 4096
    // only in part, and it is kept; rows 5..14 from the top of twenty
    // (5000..15000) hold the page 8192..12288 whole, and no other.
    {"PartOfAPageIsKept", 0x10000, 1000, 8, 0, 5, 0, 0},
    {"WholePageInTheMiddle", 0x10000, 1000, 20, 5, 10, 0x12000, 0x13000},
    {"NoRows", 0x10000, 1024, 8, 2, 0, 0, 0},
    {"PastTheEnd", 0x10000, 1024, 8, 8, 2, 0, 0},
    {"CountCutAtTheBottom", 0x10000, 1024, 8, 4, 100, 0x10000, 0x11000},
};

class GiveBack : public ::testing::TestWithParam<Case> {};

TEST_P(GiveBack, WholePagesWithinTheRows) {
  const Case& c = GetParam();
  const PageSpan s = PagesWithinRows(c.base, c.stride, c.height, c.first, c.n, 4096);
  if (c.from >= c.to) {
    EXPECT_GE(s.from, s.to);
  } else {
    EXPECT_EQ(s.from, c.from);
    EXPECT_EQ(s.to, c.to);
  }
  // Whatever it gives is within the rows' bytes, on page boundaries.
  if (s.from < s.to) {
    const std::size_t n = c.first + c.n > c.height ? c.height - c.first : c.n;
    EXPECT_GE(s.from, c.base + (c.height - c.first - n) * c.stride);
    EXPECT_LE(s.to, c.base + (c.height - c.first) * c.stride);
    EXPECT_EQ(s.from % 4096, 0u);
    EXPECT_EQ(s.to % 4096, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, GiveBack, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
