// A picture that arrives on a stream (standard input as "-", a pipe, a FIFO,
// a terminal) is copied whole into an anonymous memory file first; from then
// on it is a regular file like any other: the same header check, routing and
// limits, and the helper gets it on its descriptor as it gets a file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Outcome.h"

// The most a stream may hold: the largest picture file read at all.
constexpr std::uint64_t kStreamCapBytes = 2147483647u;
// The first bytes of a stream that tell its format: a stream whose first
// bytes (all of it, when shorter) carry no signature is refused there.
constexpr std::size_t kSniffBytes = 4096;

// Reads `in` to its end into a new memory file, sealed against writes and
// growth once full, and returns its descriptor (close-on-exec, offset 0).
// On failure returns -1 and says why in `result`: UnknownFormat once its
// first kSniffBytes carry no format's signature; StreamTooLarge once a byte
// past `cap` arrives (reading stops there, so an endless stream costs no more
// than the cap), CannotOpen with errno when reading or the memory file fails.
// Does not close `in`.
int CopyStreamToMemory(int in, LoadResult& result, std::uint64_t cap = kStreamCapBytes);

// Opens a picture by name for the loading path: "-" is standard input; a
// name that opens as a FIFO, pipe or character device is read through
// CopyStreamToMemory; anything else is the descriptor open() gives
// (non-blocking, close-on-exec), for the caller to check as a file. -1 with
// `result` filled when opening or copying fails.
int OpenPicture(const char* name, LoadResult& result);
