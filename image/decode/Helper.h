// The decoder helper program: where it lies and how it is called.
#pragma once

#include <string>

// The helper's file name.
constexpr const char kDecoderHelperName[] = "greydecode";

// The helper for the running program: in the libexec folder relative to the
// program's own folder (the same relative place in the build tree and in an
// installed prefix), else beside the program. Empty when there is none.
const std::string& DecoderHelperPath();

// Its command line: MODE CPU_SECONDS ADDRESS_SPACE_BYTES PARENT_PID, where
// MODE is "soil" (the first decoder, the fallback where it refuses) or
// "fallback" (the fallback alone). Address space 0 means no limit.
// File descriptors: 0 the file, 1 and 2 /dev/null, 3 the socket back.
constexpr int kHelperSocketFd = 3;
