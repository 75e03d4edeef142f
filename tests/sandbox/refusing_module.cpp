// A decoder module that refuses every file: put in libpng's place in a copy
// of the helper's folder, it sends a PNG on to the decoders after libpng.
#include "DecoderModule.h"

namespace {
void Nothing() {}
unsigned char* Refuse(const unsigned char*, std::size_t, int&, int&, int&) { return nullptr; }
}  // namespace

extern "C" __attribute__((visibility("default"))) const DecoderModule grey_decoder_module_libpng = {Nothing, nullptr, Refuse, nullptr};
