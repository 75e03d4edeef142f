// Whether a JPEG holds any coded data at all, decided by us rather than by
// whichever decoder version the machine has (some read a file cut before its
// first scan as a flat grey picture, others refuse it).
#pragma once

#include "Bytes.h"

// True when a frame header is followed by a start of scan. The marker walk
// skips fill bytes, and stray bytes between segments as decoders do.
bool JpegHasScan(ByteView file);
