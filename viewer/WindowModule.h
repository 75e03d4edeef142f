// The window is a module of its own (greywindow.so, beside the decoder
// helper), loaded only when a program opens its window: greyscribe -n and
// greypaint -n never map the toolkit, OpenGL or X11.
#pragma once

#include "Viewer.h"

struct WindowCalls {
  void (*run)(const char* program, const CommandLine& line, const ViewerSettings& settings);
  void (*quit)();
  void (*redraw)();
};

// The one symbol the module exports for the programs to find.
#define GREY_WINDOW_SYMBOL "grey_window_calls"
#define GREY_WINDOW_MODULE "greywindow.so"
