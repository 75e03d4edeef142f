// Whether a JPEG holds a picture that can be decoded at all, decided by us
// rather than by whichever decoder version the machine has: some read a file
// cut before its first scan, or a scan coded with tables it never defined, as
// a flat picture, others refuse it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Bytes.h"

// One step of the marker walk every JPEG check makes: from `at`, stray
// bytes passed over (and added to `stray`) as decoders pass them, fill
// bytes, and the markers that stand alone (TEM, RSTn, a stuffed zero); the
// next marker that starts a segment, or ends the image, is `marker`, with
// `at` just after it. False at the end of the file.
bool NextJpegMarker(ByteView file, std::size_t& at, unsigned& marker, std::uint64_t& stray);
// True for the markers that start a frame header (SOF0 to SOF15 but DHT,
// JPG and DAC).
bool IsJpegFrame(unsigned marker);

// True when a frame header is followed by at least one scan, and every scan
// finds the Huffman tables it codes with defined before it. The marker walk
// skips fill bytes, and stray bytes between segments as decoders do.
bool JpegHasScan(ByteView file);

// The component count of the first frame header, found by the same passing
// over; false when a scan or the end comes before any frame.
bool JpegFrameComponents(ByteView file, unsigned& components);
// The same with the frame's marker (C0 baseline, C1 extended, C2
// progressive; the others lossless, hierarchical or arithmetic-coded) and
// its sample precision in bits.
bool JpegFrame(ByteView file, unsigned& marker, unsigned& precision, unsigned& components);

// True when the first frame header gives two of its components one ID: its
// scans name components by ID, so which data is whose cannot be told, and
// decoders leave one of them unmade (SOIL with whatever its memory held, a
// picture that changes from run to run).
bool JpegRepeatsAnId(ByteView file);
