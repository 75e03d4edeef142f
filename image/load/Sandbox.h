// The decoder helper's last step before it runs a decoder: a seccomp filter
// that leaves the process the memory it has, the descriptors it holds and the
// way out, and nothing else. A decoder that a hostile file has taken over can
// then neither open a file, nor connect anywhere, nor start a program: the
// first such system call kills the process with SIGSYS, which the parent sees
// as a failed load.
#pragma once

// Sets no_new_privs and installs the filter for the whole process (the helper
// has one thread). Everything that reads /proc or /sys, opens a file or
// starts a thread must have happened before. False when the kernel or the
// library refuses: the caller must then not decode.
bool EnterDecoderSandbox();
