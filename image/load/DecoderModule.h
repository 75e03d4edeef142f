// A decoder the helper loads only for the formats it reads: each is a small
// shared module of ours beside greydecode, which links that decoder's library
// alone, so that a helper started on a PNG never maps libheif or SOIL's GL.
#pragma once

#include <cstddef>

// Told as a decode into a given buffer goes on: the first `rows` rows from
// the top are final in it.
using RowsDoneFn = void (*)(void* ctx, int rows);

struct DecoderModule {
  // Whatever it must do once before the sandbox (threads, a first call that
  // reads the system).
  void (*prepare)();
  // The library's own header call, where it has one (nullptr otherwise).
  bool (*info)(const unsigned char* file, std::size_t size, int& width, int& height, int& channels);
  unsigned char* (*decode)(const unsigned char* file, std::size_t size, int& width, int& height, int& channels);
  // Where the library writes into a buffer it is given (nullptr otherwise):
  // the picture straight into `out`, in the image model's own layout (rows
  // bottom-up, no padding, grey widened to 3 channels and grey with alpha to
  // 4), so that nothing is copied after it. `width` and `height` are the
  // answer's, and `outBytes` their picture's bytes: a picture of another
  // size, or whose widened rows do not fill `outBytes` exactly, is refused
  // before a row is written. `channels` is set to the widened count (3 or
  // 4). `rowsDone`, when given, is called as rows from the top become final
  // (an interlaced picture's only once, at its end). False on any failure.
  bool (*decodeInto)(const unsigned char* file, std::size_t size, unsigned char* out, std::size_t outBytes, int width,
                     int height, int& channels, RowsDoneFn rowsDone, void* ctx);
};

// The one symbol each module exports for the helper to find, named after
// the module ("grey_decoder_module_libpng"): the modules are loaded into one
// global scope, where each name must be one object's.
#define GREY_DECODER_MODULE_SYMBOL "grey_decoder_module_"

// Defines that symbol, at file scope, in the decoder's own file; the build
// makes the module of that file's library by asking for the symbol.
#define GREY_DECODER_MODULE(module, prepare, info, decode, decodeInto)                               \
  extern "C" __attribute__((visibility("default"))) const DecoderModule grey_decoder_module_##module = { \
      prepare, info, decode, decodeInto}
