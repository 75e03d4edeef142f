#include <gtest/gtest.h>

#include <string>

#include "XSession.h"

namespace greytest {

namespace {
// In the tests, a sanitizer report nobody expected fails the running test.
void FailTheTest(const std::string& message) { ADD_FAILURE() << message; }
const bool reportsFail = (SetSanitizerReportHandler(FailTheTest), true);
}  // namespace

// Built programs sit where CMake put them; tools share one folder.
std::string ProgramPath(const std::string& name) {
  (void)reportsFail;
  if (name == "greyscribe") return GREYSCRIBE_PATH;
  if (name == "greypaint") return GREYPAINT_PATH;
  return std::string(GREY_BUILD_DIR) + "/" + name;
}

}  // namespace greytest
