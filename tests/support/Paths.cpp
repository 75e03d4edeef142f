#include <string>

#include "XSession.h"

namespace greytest {

// Built programs sit where CMake put them; tools share one folder.
std::string ProgramPath(const std::string& name) {
  if (name == "greyscribe") return GREYSCRIBE_PATH;
  if (name == "greypaint") return GREYPAINT_PATH;
  return std::string(GREY_BUILD_DIR) + "/" + name;
}

}  // namespace greytest
