#include "Viewer.h"

#include <GL/glut.h>

#include <cstdlib>

#include "Rastrix.h"

namespace {
Rastrix* shown = nullptr;
}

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
    const double w = glutGet(GLUT_WINDOW_WIDTH);
    const double h = glutGet(GLUT_WINDOW_HEIGHT);
    const float zoomH = static_cast<float>(w / shown->SizeX());
    const float zoomV = static_cast<float>(h / shown->SizeY());
    shown->SetZoomH(zoomH);
    shown->SetZoomV(zoomV);
    shown->SetPos(0, 0);
    shown->Display();
  }
  glutSwapBuffers();
}

void arrow_keys(int a_keys, int /*x*/, int /*y*/) {
  switch (a_keys) {
    case GLUT_KEY_UP:
    case GLUT_KEY_DOWN:
    default:
      break;  // no key moves the picture
  }
}

void RunViewer(int argc, char** argv, const ViewerSettings& settings) {
  shown = settings.image;
  glutInit(&argc, argv);
  glutInitDisplayMode(GLUT_DOUBLE | GLUT_DEPTH | GLUT_RGB);
  glutInitWindowPosition(10, 10);
  glutInitWindowSize(settings.width, settings.height);
  glutCreateWindow(settings.title);
  settings.start(argc, argv);
  glutDisplayFunc(display);
  glutReshapeFunc(reshape);
  glutKeyboardFunc(settings.keyboard);
  glutSpecialFunc(arrow_keys);
  glutMainLoop();
  std::exit(0);
}
