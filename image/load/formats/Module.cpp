// What a decoder module is built from beside its decoder's library: nothing
// of its own. The module's one symbol (DecoderModule.h) is defined in the
// decoder's file, which the build pulls out of that library by asking for it.
