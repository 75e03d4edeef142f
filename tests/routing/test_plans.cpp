// The routing, held to the committed listing of every plan it makes for the
// test files (make-plans.sh wrote it): a change that moves any file's plan,
// a decoder's name or a kind's words shows here as the line that moved.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "Fixtures.h"
#include "FormatTable.h"
#include "PlanListing.h"
#include "Route.h"
#include "Unread.h"
#include "XSession.h"

namespace greytest {
namespace {

TEST(Plans, EveryFilesPlanIsTheCommittedOne) {
  const std::string want = ReadFile(std::string(GREY_TESTS_DIR) + "/routing/plans.txt");
  ASSERT_FALSE(want.empty()) << "tests/routing/plans.txt is missing";
  const std::string got = PlanListing(GREY_TESTS_DIR);
  std::istringstream w(want), g(got);
  std::string wl, gl;
  int line = 0, differ = 0;
  while (true) {
    const bool hasW = static_cast<bool>(std::getline(w, wl)), hasG = static_cast<bool>(std::getline(g, gl));
    if (!hasW && !hasG) break;
    ++line;
    if (hasW && hasG && wl == gl) continue;
    ++differ;
    ADD_FAILURE() << "line " << line << "\n  committed: " << (hasW ? wl : "(none)")
                  << "\n  now:       " << (hasG ? gl : "(none)");
    if (differ >= 20) break;
  }
  EXPECT_EQ(differ, 0);
}

// The table's rows hold together: one row a format number, a signature for
// every format but Unknown, decoders that exist, no decoder a plan can name
// left out of what the helper prepares, a check linked here for every
// variant and unread kind, and unread numbers that name one kind each.
TEST(FormatTable, EveryRowHoldsTogether) {
  ASSERT_EQ(FormatRowCount(), kLastFormat + 1);
  std::set<unsigned> formats, kinds;
  for (std::size_t r = 0; r < FormatRowCount(); ++r) {
    const FormatRow& row = FormatRowAt(r);
    const std::string name = row.name;
    EXPECT_TRUE(formats.insert(static_cast<unsigned>(row.format)).second) << name;
    EXPECT_EQ(&FormatRowOf(row.format), &row) << name;
    EXPECT_EQ(row.signature == nullptr, row.format == PictureFormat::Unknown) << name;
    std::set<unsigned> named;
    ASSERT_NE(static_cast<unsigned>(row.decoders[0]), 0u) << name;
    for (DecoderId id : row.decoders)
      if (static_cast<unsigned>(id) != 0) {
        EXPECT_TRUE(KnownDecoderId(static_cast<unsigned>(id))) << name;
        named.insert(static_cast<unsigned>(id));
      }
    for (const RouteRow& v : row.variants) {
      if (v.variant == nullptr) continue;
      EXPECT_TRUE(KnownDecoderId(static_cast<unsigned>(v.decoder))) << v.variant;
      EXPECT_NE(v.matches, nullptr) << v.variant;
      EXPECT_NE(std::string(v.reason), "") << v.variant;
      named.insert(static_cast<unsigned>(v.decoder));
    }
    const DecoderPlan prepared = DecodersReading(row.format);
    EXPECT_EQ(prepared.count, named.size()) << name;
    for (std::size_t i = 0; i < prepared.count; ++i)
      EXPECT_EQ(named.count(static_cast<unsigned>(prepared.order[i])), 1u) << name;
    EXPECT_EQ(row.unread != nullptr, row.unreadKinds[0].kind != 0) << name;
    for (const UnreadRow& u : row.unreadKinds) {
      if (u.kind == 0) continue;
      EXPECT_TRUE(kinds.insert(u.kind).second) << u.words;
      EXPECT_EQ(UnreadWords(u.kind), u.words);
      EXPECT_EQ(UnreadKind(u.words), u.kind);
    }
  }
  EXPECT_EQ(UnreadWords(0), nullptr);
  EXPECT_EQ(UnreadKind(nullptr), 0u);
}

}  // namespace
}  // namespace greytest
