#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Rastrix.h"

// Uncompressed true-colour TGA: its rows are stored bottom-up like ours, so the
// buffer goes out in order, only the samples turned to blue-green-red.
bool Rastrix::Save(const char* nome) {
  if (nome == nullptr || data == nullptr || sizeX < 1 || sizeY < 1 || sizeX > 65535 || sizeY > 65535) return false;
  std::FILE* f = std::fopen(nome, "wb");
  if (f == nullptr) return false;
  unsigned char header[18] = {};
  header[2] = 2;  // uncompressed true colour
  header[12] = static_cast<unsigned char>(sizeX & 0xFF);
  header[13] = static_cast<unsigned char>(sizeX >> 8);
  header[14] = static_cast<unsigned char>(sizeY & 0xFF);
  header[15] = static_cast<unsigned char>(sizeY >> 8);
  header[16] = static_cast<unsigned char>(channels * 8);
  header[17] = channels == 4 ? 8 : 0;  // alpha bits; origin bottom-left
  bool ok = std::fwrite(header, 1, sizeof header, f) == sizeof header;
  const std::size_t row = static_cast<std::size_t>(sizeX) * channels;
  auto* line = static_cast<unsigned char*>(std::malloc(row));
  ok = ok && line != nullptr;
  for (int y = 0; ok && y < sizeY; ++y) {
    const unsigned char* src = data + row * static_cast<std::size_t>(y);
    std::memcpy(line, src, row);
    for (std::size_t i = 0; i + 2 < row; i += static_cast<std::size_t>(channels)) {
      line[i] = src[i + 2];
      line[i + 2] = src[i];
    }
    ok = std::fwrite(line, 1, row, f) == row;
  }
  std::free(line);
  if (std::fclose(f) != 0) ok = false;
  // A half-written picture is not left behind; a device or other special
  // file named as the target is never removed.
  struct stat st{};
  if (!ok && ::lstat(nome, &st) == 0 && S_ISREG(st.st_mode)) std::remove(nome);
  return ok;
}
