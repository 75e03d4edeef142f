// A decoder the helper loads only for the formats it reads: each is a small
// shared module of ours beside greydecode, which links that decoder's library
// alone, so that a helper started on a PNG never maps libheif or SOIL's GL.
#pragma once

#include <cstddef>

struct DecoderModule {
  // Whatever it must do once before the sandbox (threads, a first call that
  // reads the system).
  void (*prepare)();
  // The library's own header call, where it has one (nullptr otherwise).
  bool (*info)(const unsigned char* file, std::size_t size, int& width, int& height, int& channels);
  unsigned char* (*decode)(const unsigned char* file, std::size_t size, int& width, int& height, int& channels);
};

// The one symbol each module exports for the helper to find, named after
// the module ("grey_decoder_module_libpng"): the modules are loaded into one
// global scope, where each name must be one object's.
#define GREY_DECODER_MODULE_SYMBOL "grey_decoder_module_"
