// The window shell both programs wrap around their own logic: toolkit start,
// one window the picture fills, the callbacks and the event loop.
#pragma once

class Rastrix;

struct ViewerSettings {
  const char* title;
  int width;
  int height;
  Rastrix* image;  // the program's one picture, shown on every redraw
  // Runs once the window exists, with the arguments the toolkit left.
  void (*start)(int argc, char** argv);
  void (*keyboard)(unsigned char key, int x, int y);
};

// Starts the toolkit, opens the window, runs the start routine, registers the
// callbacks and enters the event loop. Does not return.
[[noreturn]] void RunViewer(int argc, char** argv, const ViewerSettings& settings);

void reshape(int w, int h);
void display();
void arrow_keys(int a_keys, int x, int y);

constexpr unsigned char kKeyEsc = 27;
