// Loading a picture file: the road of a picture, and the one module that
// walks it.
//
//   file -> sniff -> header check -> route -> helper -> report -> rows -> Image
//
//  - sniff (Sniff.h): the format from the first bytes' signature;
//  - header check (Header.h): our own bounded parsers read width, height and
//    channels with pread (never a mapping, never a decoder's code) and refuse
//    a picture the image model cannot hold, or a file far too short for it;
//  - route (Route.h): the decoder table picks the decoders to try, in order;
//  - helper (Process.cpp, Helper.cpp, Protocol.h): the decoders run in the
//    program greydecode, a process of its own that limits itself (time,
//    memory, files) before it reads the file, and answers with a report;
//  - report and rows (Protocol.h, HandOver.h): a checked 40-byte report, then
//    the rows copied out of the helper straight into their bottom-up places,
//    grey widened to RGB on the way;
//  - Image (LoadImageFile.cpp): the buffer becomes the image's, or the load
//    fails with its reason (Outcome.h) and the image's one error line.
#pragma once

#include "Outcome.h"

struct DecodedPicture {
  unsigned char* pixels = nullptr;  // malloc'd, no padding, rows bottom-up
  int width = 0;
  int height = 0;
  int channels = 0;  // 3 or 4
};

// Decodes the named file in the limited helper process. On failure returns
// false, leaves `out` empty and, when `why` is given, says why there; it
// prints nothing (the caller writes the one error line). "-" is standard
// input, read whole into memory first, as is a pipe, FIFO or terminal.
bool DecodePicture(const char* name, DecodedPicture& out, LoadResult* why = nullptr);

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
