// The window shell both programs wrap around their own logic: toolkit start,
// one window the picture fills, the callbacks and the event loop.
#pragma once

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

// Esc: releases the shown picture and ends with status 0.
[[noreturn]] void QuitViewer();

void reshape(int w, int h);
void display();
void arrow_keys(int a_keys, int x, int y);

constexpr unsigned char kKeyEsc = 27;
