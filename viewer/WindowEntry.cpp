// The window module's table (WindowModule.h). The module is linked to bind
// its own functions first: the programs' RunViewer is the loader of this one.
#include "WindowModule.h"

namespace {

void Run(const char* program, const CommandLine& line, const ViewerSettings& settings) {
  RunViewer(program, line, settings);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const WindowCalls grey_window_calls = {Run, QuitViewer, RedrawViewer};
