// The main of the bare decodes greyscribe's times and memory are set against:
// the whole file read into memory, as the helper holds it, one decode, both
// buffers released, nothing else.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>

// Decodes FILE's bytes into a malloc'd picture; null when it refuses them.
using BareDecode = unsigned char* (*)(const unsigned char* file, std::size_t size);

inline int BareLoadMain(int argc, char** argv, BareDecode decode) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  FILE* in = std::fopen(argv[1], "rb");
  if (in == nullptr || std::fseek(in, 0, SEEK_END) != 0) return 1;
  const long size = std::ftell(in);
  std::rewind(in);
  auto* file = static_cast<unsigned char*>(std::malloc(size > 0 ? static_cast<std::size_t>(size) : 1));
  if (size <= 0 || file == nullptr || std::fread(file, 1, static_cast<std::size_t>(size), in) != static_cast<std::size_t>(size)) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  std::fclose(in);
  unsigned char* p = decode(file, static_cast<std::size_t>(size));
  std::free(file);
  if (p == nullptr) {
    std::fprintf(stderr, "cannot decode %s\n", argv[1]);
    return 1;
  }
  std::free(p);
  return 0;
}
