// The routing, held to the committed listing of every plan it makes for the
// test files (make-plans.sh wrote it): a change that moves any file's plan,
// a decoder's name or a kind's words shows here as the line that moved.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "Fixtures.h"
#include "PlanListing.h"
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

}  // namespace
}  // namespace greytest
