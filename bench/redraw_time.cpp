// Times one redraw of a picture in the converter's window: the viewer's own
// start-up, window and display callback, the picture loaded as greyscribe
// loads it. Each redraw is display() followed by glFinish, so the time is
// the drawing's, not just its queueing.
//
//   redraw_time FILE [REDRAWS]
//
// Prints the first redraw and the median of the others, in milliseconds.
// Further lines time the same glDrawPixels with other arguments, to show
// where the time goes.
#include <GL/glut.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "Rastrix.h"
#include "Viewer.h"

namespace {

Rastrix picture(3);
int redraws = 7;
std::vector<double> times;

double Now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// One glDrawPixels of the picture's buffer with the given arguments, filling
// the window as display() does, cleared and swapped as display() does.
double TimeDraw(GLenum format, const void* pixels, int alignment, bool stretch) {
  const int w = glutGet(GLUT_WINDOW_WIDTH);
  const int h = glutGet(GLUT_WINDOW_HEIGHT);
  std::vector<double> t;
  for (int i = 0; i < 5; ++i) {
    const double t0 = Now();
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    glPixelZoom(stretch ? static_cast<float>(static_cast<double>(w) / picture.SizeX()) : 1.0f,
                stretch ? static_cast<float>(static_cast<double>(h) / picture.SizeY()) : 1.0f);
    glRasterPos2f(0, 0);
    glDrawPixels(picture.SizeX(), picture.SizeY(), format, GL_UNSIGNED_BYTE, pixels);
    glutSwapBuffers();
    glFinish();
    t.push_back(Now() - t0);
  }
  return Median(t) * 1e3;
}

void Experiments() {
  const int w = picture.SizeX();
  const int h = picture.SizeY();
  std::printf("glDrawPixels variants (median of 5, ms):\n");
  std::printf("  RGB, alignment 1, stretched (as display):  %8.1f\n",
              TimeDraw(GL_RGB, picture.GetImagePtr(), 1, true));
  if ((w * 3) % 4 == 0)
    std::printf("  RGB, alignment 4, stretched:               %8.1f\n",
                TimeDraw(GL_RGB, picture.GetImagePtr(), 4, true));
  std::printf("  RGB, alignment 1, zoom 1 (clipped):        %8.1f\n",
              TimeDraw(GL_RGB, picture.GetImagePtr(), 1, false));
  std::vector<unsigned char> rgba(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
  const unsigned char* src = picture.GetImagePtr();
  for (std::size_t i = 0, n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h); i < n; ++i) {
    std::memcpy(&rgba[4 * i], src + 3 * i, 3);
    rgba[4 * i + 3] = 255;
  }
  std::printf("  RGBA, alignment 1, stretched:              %8.1f\n", TimeDraw(GL_RGBA, rgba.data(), 1, true));
  std::printf("  RGBA, alignment 4, stretched:              %8.1f\n", TimeDraw(GL_RGBA, rgba.data(), 4, true));
}

void Timed() {
  const double t0 = Now();
  display();
  glFinish();
  times.push_back(Now() - t0);
  if (static_cast<int>(times.size()) < redraws) {
    glutPostRedisplay();
    return;
  }
  std::vector<double> rest(times.begin() + 1, times.end());
  std::printf("picture %d x %d in a %d x %d window, GL renderer %s\n", picture.SizeX(), picture.SizeY(),
              glutGet(GLUT_WINDOW_WIDTH), glutGet(GLUT_WINDOW_HEIGHT),
              reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
  std::printf("display(): first %.1f ms, median of the next %zu %.1f ms\n", times[0] * 1e3, rest.size(),
              Median(rest) * 1e3);
  // A redraw that left the window blue would be fast for the wrong reason.
  const int ww = glutGet(GLUT_WINDOW_WIDTH);
  const int wh = glutGet(GLUT_WINDOW_HEIGHT);
  std::vector<unsigned char> shown(static_cast<std::size_t>(ww) * static_cast<std::size_t>(wh) * 3);
  glReadBuffer(GL_FRONT);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, ww, wh, GL_RGB, GL_UNSIGNED_BYTE, shown.data());
  std::size_t blue = 0;
  for (std::size_t i = 0; i < shown.size(); i += 3) blue += shown[i] == 0 && shown[i + 1] == 0 && shown[i + 2] == 255;
  std::printf("window pixels left blue: %zu of %d\n", blue, ww * wh);
  Experiments();
  std::fflush(stdout);
  std::exit(0);
}

// Once the event loop runs, the timed redraw takes the place of display().
void Arm() {
  glutIdleFunc(nullptr);
  glutDisplayFunc(Timed);
  glutPostRedisplay();
}

void Start(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: redraw_time FILE [REDRAWS]\n");
    std::exit(2);
  }
  if (argc == 3) redraws = std::max(2, std::atoi(argv[2]));
  if (picture.Load(argv[1]) == 0) std::exit(1);
  glutIdleFunc(Arm);
}

void Keyboard(unsigned char, int, int) {}

}  // namespace

int main(int argc, char** argv) {
  const ViewerSettings settings{"Image Converter", 1000, 500, &picture, Start, Keyboard};
  RunViewer(argc, argv, settings);
}
