#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "Fixtures.h"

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

std::string FixturePath(const std::string& name) { return std::string(GREY_FIXTURES_DIR) + "/" + name; }

std::string FixtureBytes(const std::string& name) {
  std::ifstream in(FixturePath(name), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.empty()) ADD_FAILURE() << "the fixture " << FixturePath(name) << " is missing or empty";
  return bytes;
}

}  // namespace greytest
