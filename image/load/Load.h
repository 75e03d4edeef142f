// Loading a picture file: the road of a picture, and the one module that
// walks it.
//
//   file -> helper: answer -> size check, limits raised -> helper: decode
//        -> report -> rows -> Image
//
//  - helper (Process.cpp, Helper.cpp, Protocol.h): the program greydecode, a
//    process of its own that limits itself (files, and small soft limits of
//    time and memory under hard ones at the most any decode is given) and
//    enters its sandbox before it reads the file, which it maps whole;
//  - answer (Answer.h): in the helper, what the picture is: the format from
//    the signature (Sniff.h), width, height and channels from its header
//    (Header.h), a file far too short for them or a header that cannot be
//    right, and the decoders to try, in order (Route.h, Plan.cpp);
//  - size check and limits (Limits.h): greyscribe, which reads nothing of
//    the file but a stream's first bytes, refuses a picture the image model
//    cannot hold, raises the helper's soft limits for the claimed picture
//    and the planned decoders, and asks for the decode; a report of another
//    picture than the answer's is refused;
//  - report and rows (Protocol.h, HandOver.h): a checked 40-byte report, then
//    the rows copied out of the helper straight into their bottom-up places,
//    grey widened to RGB on the way;
//  - Image (LoadImageFile.cpp): the buffer becomes the image's, or the load
//    fails with its reason (Outcome.h) and the image's one error line.
#pragma once

#include <functional>

#include "Outcome.h"

struct DecodedPicture {
  // No padding, rows bottom-up; malloc'd, or a shared mapping adopted by
  // AdoptMappedPixels (Rastrix.h): ReleasePixels releases either.
  unsigned char* pixels = nullptr;
  int width = 0;
  int height = 0;
  int channels = 0;  // 3 or 4
};

// Decodes the named file in the limited helper process. On failure returns
// false, leaves `out` empty and, when `why` is given, says why there; it
// prints nothing (the caller writes the one error line). "-" is standard
// input, read whole into memory first, as is a pipe, FIFO or terminal.
bool DecodePicture(const char* name, DecodedPicture& out, LoadResult* why = nullptr);

// The helper's first step alone: the size of the picture in the named file,
// as its decode would give it, from the helper's answer on the header; the
// helper is then ended, asked for no decode. A format whose header says no
// size (a DDS texture) is decoded for it. On failure returns false and, when
// `why` is given, says why there, as DecodePicture would for the same file
// refused before its decode; it prints nothing.
bool DescribePicture(const char* name, long long& width, long long& height, LoadResult* why = nullptr);

// Starts decoding the named file now, so that the decoder works while the
// caller does something else (greyscribe opens its window); the next
// DecodePicture of the same name collects the result, and one of another name
// drops it. Prints nothing and never fails: every verdict is kept for the
// DecodePicture that collects it.
void PrefetchPicture(const char* name);

// Waits for the helper of the last decode, stopped once its picture was
// copied but not waited for then so the export could start at once; after
// this no helper process is left.
void EndDecoding();

void ReleasePicture(DecodedPicture& pic);

// The rows of a picture as they are decoded, for a caller that writes them
// out while the rest decode. Only a decoder that writes straight into our
// memory gives them; they come on the thread that decodes, top row first.
struct RowWatch {
  // `pixels` is the picture's buffer as DecodedPicture will hold it (rows
  // bottom-up, 3 or 4 channels); the first `rows` rows from the top are
  // final in it. Called with a growing count, the last time with `height`
  // once the picture is whole, before DecodePicture returns. The rows told
  // are in a shared memory file's mapping: a caller that will not read some
  // of them again may free their pages (MADV_REMOVE), which read as zeros then.
  std::function<void(const unsigned char* pixels, int width, int height, int channels, int rows)> rows;
  // The rows told are void: the decode failed, or another decoder reads the
  // file again. Called before DecodePicture returns, and before any rows of
  // another try are told.
  std::function<void()> abandoned;
};
// The watch the next DecodePicture calls tell (nullptr: none); the caller
// keeps it alive until then.
void WatchDecodedRows(const RowWatch* watch);
