#include "Loader.h"
#include "Viewer.h"

namespace {
void Start(int /*argc*/, char** /*argv*/) { LeTXT(); }
}  // namespace

int main(int argc, char** argv) {
  const ViewerSettings settings{"Image Loader", 500, 500, &Image, Start, keyboard};
  RunViewer(argc, argv, settings);
}
