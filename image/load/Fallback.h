// The current decoder, used where the first one refuses a file, and its header
// query. Its implementation lives in one file of ours with every function
// static, so it can never be swapped for the older copy of the same names
// that the first decoder's library exports.
#pragma once

#include <cstddef>

namespace fallback {

// Width, height and channel count from the header alone, without decoding.
// Heights are reported as the file stores them (a top-down BMP: negative).
bool Info(const unsigned char* file, std::size_t size, int& width, int& height, int& channels);

// The same call as the helper's answer takes it, for SOIL and this decoder
// alike (stb's reads every format both read but DDS): the sides as they
// decode, a top-down BMP's height made positive; any other negative side is
// a claim past an int, left to the file's own word (false). Its channels are
// the file's, not the decoded ones; for a PNG, whose tRNS colour it does not
// count, none (0: libpng's call, in every PNG's plan, tells them).
bool AnswerInfo(const unsigned char* file, std::size_t size, int& width, int& height, int& channels);

// Decodes into a malloc'd buffer, top row first, 8 bits a sample, the file's
// own channel count (1 to 4). Null when the file is refused.
unsigned char* Decode(const unsigned char* file, std::size_t size, int& width, int& height, int& channels);

// The decoder's own loader over the whole picture, as Decode calls it but
// for a Radiance picture, which Decode reads row by row: for the tests and
// the fuzz target to hold the two to the same pixels.
unsigned char* DecodeWhole(const unsigned char* file, std::size_t size, int& width, int& height, int& channels);

// For callers without the helper's address-space limit (the fuzz targets):
// the most the decoder may hold allocated at once during one Info or Decode
// call; past it an allocation fails as it would under that limit. 0, the
// default: no limit but the process's own.
void LimitAllocation(std::size_t bytes);

// The most the decoder held allocated at once during the last Info, Decode
// or DecodeWhole call on this thread.
std::size_t HeldAtMost();

// A progressive JPEG whose coefficients come to more than this many bytes
// (64 MiB unless set) is decoded in bands of MCU rows holding at most this
// many (at least one row), where the loader holds them all; the tests set
// it small to take that way with a small file.
void SetJpegBandBytes(std::size_t bytes);

// Every JPEG is read by our own driver of the decoder's block decoders,
// IDCT and colour conversion, so that its segments are read one way on
// every version of the decoder (the newer one's): stray bytes after a scan
// are passed to the next marker, a restart marker after a scan is passed
// over, and a marker it cannot read, or the file's end before its end
// marker, ends the picture with the scans read, where the older version
// refuses the file. Its pixels are the decoder's own loader's, but for one
// case: whether the last Decode on this thread read a progressive JPEG
// whose segments end so. There the newer loader returns its planes unmade,
// a flat picture, and the older one refuses it; Decode gives the picture
// of the scans read, and DecodeWhole is no reference for it.
bool JpegEndedShort();
// Whether the last Decode on this thread read bits past the end of a scan's
// coded data (a file cut short, or damaged): it reads them as zeros, where
// the decoder's older version does too, or refuses the file, and its newer
// one refuses it or reads some values as zero without their bits.
bool JpegReadPastEnd();

}  // namespace fallback
