#include "Converter.h"
#include "Viewer.h"

int main(int argc, char** argv) {
  const ViewerSettings settings{"Image Converter", 1000, 500, &Image, ConverterStart, keyboard};
  ConverterPrefetch(argc, argv);
  RunViewer(argc, argv, settings);
}
