// Whether a JPEG holds a picture that can be decoded at all, decided by us
// rather than by whichever decoder version the machine has: some read a file
// cut before its first scan, or a scan coded with tables it never defined, as
// a flat picture, others refuse it.
#pragma once

#include "Bytes.h"

// True when a frame header is followed by at least one scan, and every scan
// finds the Huffman tables it codes with defined before it. The marker walk
// skips fill bytes, and stray bytes between segments as decoders do.
bool JpegHasScan(ByteView file);
