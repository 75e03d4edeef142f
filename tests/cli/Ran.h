// A program run to its end without a window, its standard output and error
// caught in files and read back.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Fixtures.h"
#include "XSession.h"

namespace greytest {

struct Ran {
  int status = -999;
  std::string out, err;
};

// `o` says the rest (standard input, environment, limits).
inline Ran RunTo(const std::vector<std::string>& argv, RunOptions o) {
  const std::string dir = TempDir();
  o.withDisplay = false;
  o.stdoutPath = dir + "/stdout";
  o.stderrPath = dir + "/stderr";
  Ran r;
  {
    Process p(argv, o);
    EXPECT_TRUE(p.WaitExit(r.status)) << argv[0] << " did not end";
  }
  r.out = ReadFile(o.stdoutPath);
  r.err = ReadFile(o.stderrPath);
  return r;
}

}  // namespace greytest
