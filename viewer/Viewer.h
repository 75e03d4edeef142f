// The window shell both programs wrap around their own logic: toolkit start,
// one window the picture fills, the callbacks and the event loop.
#pragma once

#include <string>
#include <vector>

#include "Program.h"

class Rastrix;

struct ViewerSettings {
  const char* title;
  int width;
  int height;
  Rastrix* image;  // the program's one picture, shown on every redraw
  // Runs once the window exists, with the program name and the operands.
  void (*start)(int argc, char** argv);
  void (*keyboard)(unsigned char key, int x, int y);
};

// Checks that the display opens, starts the toolkit with its own options from
// the command line, opens the window, runs the start routine, registers the
// callbacks and enters the event loop. Does not return: the program ends at
// Esc or when its window is closed or destroyed from outside (status 0).
[[noreturn]] void RunViewer(const char* program, const CommandLine& line, const ViewerSettings& settings);

// The same for a program that takes no options of its own (the benchmarks).
[[noreturn]] void RunViewer(int argc, char** argv, const ViewerSettings& settings);

// Where and how large a w x h picture is drawn in a W x H window: stretched
// over the whole of it, or, keeping its aspect, at the one zoom that fits
// both ways (worked out in double, kept as float) with its lower-left corner
// where centring puts it, cut to whole pixels.
struct PictureFit {
  float zoomH;
  float zoomV;
  int x;
  int y;
};
PictureFit FitPicture(int windowW, int windowH, int w, int h, bool keepAspect);

// Which of the window's fixed size and position a -geometry value replaces:
// each only when it gives both of its numbers, as the toolkit takes them.
struct GeometryGiven {
  bool size = false;
  bool position = false;
};
GeometryGiven GivenByGeometry(const std::vector<std::string>& toolkit);

// Esc: releases the shown picture and ends with status 0.
[[noreturn]] void QuitViewer();
// Asks the window to draw the picture again.
void RedrawViewer();

void reshape(int w, int h);
void display();
void arrow_keys(int a_keys, int x, int y);

constexpr unsigned char kKeyEsc = 27;
