#include "Viewer.h"

#include <GL/freeglut.h>
#include <GL/glx.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "Program.h"
#include "Rastrix.h"

namespace {
Rastrix* shown = nullptr;
bool keepAspect = false;

// A second, private connection that watches the window: the toolkit drops
// the notice that its window was destroyed by someone else (another client,
// the client killed), and would go on forever without one. This connection
// gets its own copy of that notice.
Display* watch = nullptr;
::Window watched = 0;
bool watchedGone = false;
XErrorHandler toolkitErrors = nullptr;

int OnXError(Display* d, XErrorEvent* e) {
  // The window vanished before the watch took hold of it.
  if (d == watch) {
    watchedGone = true;
    return 0;
  }
  return toolkitErrors != nullptr ? toolkitErrors(d, e) : 0;
}

// The display went away under us (the client killed, the server gone): the
// window with it, which ends the program as closing it does.
int OnXConnectionLost(Display*) { Quit(*shown); }

bool WindowGone() {
  while (!watchedGone && XPending(watch) > 0) {
    XEvent ev;
    XNextEvent(watch, &ev);
    if (ev.type == DestroyNotify && ev.xdestroywindow.window == watched) watchedGone = true;
  }
  return watchedGone;
}

void OnClose() { Quit(*shown); }

// How often the toolkit's loop looks at the watch: it takes no descriptor of
// ours to wait on, so a timer brings it round.
constexpr unsigned kWatchMs = 100;

void WatchTick(int) {
  if (WindowGone()) Quit(*shown);
  glutTimerFunc(kWatchMs, WatchTick, 0);
}

void StartWatch() {
  watched = glXGetCurrentDrawable();
  toolkitErrors = XSetErrorHandler(OnXError);
  XSetIOErrorHandler(OnXConnectionLost);
  XSelectInput(watch, watched, StructureNotifyMask);
  XSync(watch, False);
  glutTimerFunc(kWatchMs, WatchTick, 0);
}

// The display the toolkit will open, tried first, so that a missing one is
// said in the program's own words rather than the toolkit's. The connection
// stays open and becomes the watch: closed here, it could be a server's last
// client, and a server that resets then would refuse the toolkit's.
void OpenWatch(const std::vector<std::string>& toolkit) {
  const char* name = nullptr;
  for (std::size_t i = 0; i + 1 < toolkit.size(); ++i)
    if (toolkit[i] == "-display") name = toolkit[i + 1].c_str();
  watch = XOpenDisplay(name);
  if (watch == nullptr) {
    const char* shownName = name != nullptr ? name : std::getenv("DISPLAY");
    FailWith(1, "cannot open display " + Quoted(shownName != nullptr ? shownName : "") + " (-n runs without a window)");
  }
}

}  // namespace

void reshape(int w, int h) {
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glViewport(0, 0, w, h);
  gluOrtho2D(0, w, 0, h);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
}

void display() {
  glClearColor(0, 0, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glMatrixMode(GL_MODELVIEW);
  // An empty picture has nothing to stretch: the window stays blue.
  if (shown != nullptr && shown->GetImagePtr() != nullptr && shown->SizeX() > 0 && shown->SizeY() > 0) {
    const PictureFit fit =
        FitPicture(glutGet(GLUT_WINDOW_WIDTH), glutGet(GLUT_WINDOW_HEIGHT), shown->SizeX(), shown->SizeY(), keepAspect);
    shown->SetZoomH(fit.zoomH);
    shown->SetZoomV(fit.zoomV);
    shown->SetPos(fit.x, fit.y);
    shown->Display();
  }
  glutSwapBuffers();
}

PictureFit FitPicture(int windowW, int windowH, int w, int h, bool keep) {
  const double W = windowW, H = windowH;
  if (!keep) return {static_cast<float>(W / w), static_cast<float>(H / h), 0, 0};
  const double zoom = std::min(W / w, H / h);
  // The side that fits exactly leaves 0, or a rounding's worth either way,
  // which the cut toward zero makes 0.
  return {static_cast<float>(zoom), static_cast<float>(zoom), static_cast<int>((W - zoom * w) / 2),
          static_cast<int>((H - zoom * h) / 2)};
}

GeometryGiven GivenByGeometry(const std::vector<std::string>& toolkit) {
  GeometryGiven given;
  // The last one counts, as it does for the toolkit.
  for (std::size_t i = 0; i < toolkit.size(); ++i) {
    bool takesValue = false;
    for (const ToolkitOption& t : ToolkitOptions())
      if (toolkit[i] == t.name) takesValue = t.takesValue;
    if (!takesValue || i + 1 == toolkit.size()) continue;
    if (toolkit[i] == "-geometry") {
      int x = 0, y = 0;
      unsigned w = 0, h = 0;
      const int mask = XParseGeometry(toolkit[i + 1].c_str(), &x, &y, &w, &h);
      given.size = (mask & (WidthValue | HeightValue)) == (WidthValue | HeightValue);
      given.position = (mask & (XValue | YValue)) == (XValue | YValue);
    }
    ++i;  // a value is never an option
  }
  return given;
}

void arrow_keys(int a_keys, int /*x*/, int /*y*/) {
  switch (a_keys) {
    case GLUT_KEY_UP:
    case GLUT_KEY_DOWN:
    default:
      break;  // no key moves the picture
  }
}

void QuitViewer() { Quit(*shown); }

void RedrawViewer() { glutPostRedisplay(); }

void RunViewer(const char* program, const CommandLine& line, const ViewerSettings& settings) {
  shown = settings.image;
  keepAspect = line.keepAspect;
  OpenWatch(line.toolkit);
  // The toolkit sees its own options only; the start routine sees the
  // program name and the operands, as it would after the toolkit took its
  // options off the whole command line.
  std::vector<char*> toolkitArgs{const_cast<char*>(program)};
  for (const std::string& t : line.toolkit) toolkitArgs.push_back(const_cast<char*>(t.c_str()));
  toolkitArgs.push_back(nullptr);
  int toolkitArgc = static_cast<int>(toolkitArgs.size()) - 1;
  glutInit(&toolkitArgc, toolkitArgs.data());
  glutInitDisplayMode(GLUT_DOUBLE | GLUT_DEPTH | GLUT_RGB);
  // The toolkit has read -geometry by now: the fixed place and size would
  // undo what it gives.
  const GeometryGiven given = GivenByGeometry(line.toolkit);
  if (!given.position) glutInitWindowPosition(10, 10);
  if (!given.size) glutInitWindowSize(settings.width, settings.height);
  glutCreateWindow(settings.title);
  std::vector<char*> args = OperandVector(program, line);
  settings.start(static_cast<int>(args.size()) - 1, args.data());
  glutDisplayFunc(display);
  glutReshapeFunc(reshape);
  glutKeyboardFunc(settings.keyboard);
  glutSpecialFunc(arrow_keys);
  glutCloseFunc(OnClose);
  StartWatch();
  glutMainLoop();
  std::exit(0);
}

void RunViewer(int argc, char** argv, const ViewerSettings& settings) {
  RunViewer(argv[0], ParseCommandLine(argc, argv), settings);
}
