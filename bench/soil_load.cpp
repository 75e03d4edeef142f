// The bare decode that greyscribe's time is set against: one SOIL_load_image
// of the file, the buffer released, nothing else.
//
//   soil_load FILE
#include <SOIL/SOIL.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  int w = 0, h = 0, c = 0;
  unsigned char* p = SOIL_load_image(argv[1], &w, &h, &c, SOIL_LOAD_AUTO);
  if (p == nullptr) {
    std::fprintf(stderr, "cannot decode %s\n", argv[1]);
    return 1;
  }
  SOIL_free_image_data(p);
  return 0;
}
