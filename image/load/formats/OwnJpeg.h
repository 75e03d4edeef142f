// Our own decoder of baseline colour JPEGs: SOIL's own arithmetic (its
// integer IDCT and dequantisation, its upsampling filters, its fixed-point
// colour conversion), so that every file it reads gives exactly SOIL's
// pixels, in a fraction of SOIL's time. The entropy-coded data is read in
// order on the calling thread; the rest of each MCU row (IDCT, upsampling,
// colour conversion) runs on worker threads started by Prepare().
//
// It reads only files that are whole and well formed: one interleaved scan
// of three components whose sampling factors divide the largest, 8-bit
// quantisation tables, every restart interval whole and followed by its
// marker, the end-of-image marker right after the scan. Anything else it
// refuses, and the next decoder of the plan (SOIL) gives its own answer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace own_jpeg {

// Starts the worker threads (before the sandbox, which forbids starting
// them). Safe to call more than once.
void Prepare();
// The number of threads a decode runs on, the calling one included.
unsigned ThreadCount();

// The header call: the picture's sides and channels (always 3) where the
// decoder would read the file.
bool Info(const unsigned char* file, std::size_t size, int& width, int& height, int& channels);

// The whole picture, top row first, 3 samples a pixel, in a malloc'd
// buffer; nullptr where it refuses the file.
unsigned char* Decode(const unsigned char* file, std::size_t size, int& width, int& height, int& channels);

// The same into a buffer of the caller's (width × height × 3 bytes, from
// Info), telling `rowsDone` (when not null) each time more rows from the
// top are complete: the count only grows, and ends at the height. It is
// called on any of the decode's threads, one call at a time, and should
// return soon. False where it refuses the file (the buffer then holds
// nothing of use, though rows may have been told).
using RowsDone = void (*)(void* user, int rows);
bool DecodeInto(const unsigned char* file, std::size_t size, unsigned char* out, RowsDone rowsDone, void* user);

// The same as the image model holds a picture (DecoderModule.h's
// decodeInto): rows bottom-up in `out`, for a picture of exactly the given
// size (`outBytes` its width × height × 3), `channels` set to 3; rows are
// told from the top as they become final.
bool DecodeIntoPicture(const unsigned char* file, std::size_t size, unsigned char* out, std::size_t outBytes, int width,
                       int height, int& channels, RowsDone rowsDone, void* user);

// The arithmetic, exposed for the unit tests.
namespace kernel {

// One block: coefficients in natural order times the dequantisation table,
// the column shortcut for columns without AC terms, the clamp to 0..255.
void IdctBlock(const std::int16_t coefficients[64], const std::uint8_t dequantise[64], std::uint8_t* out, int stride);
// The same, one sample at a time, whatever the processor (the vector code,
// where there is one, must agree with it on every input).
void IdctBlockScalar(const std::int16_t coefficients[64], const std::uint8_t dequantise[64], std::uint8_t* out,
                     int stride);
// One output row of a component sampled `hs` times fewer horizontally and
// `vs` times vertically: `nearRow` and `farRow` are its rows nearest to and
// next nearest the output row (both the same at the edges). `w` is the
// number of samples in the component row. Returns the row to use (out, or
// nearRow where nothing is to be done).
const std::uint8_t* UpsampleRow(std::uint8_t* out, const std::uint8_t* nearRow, const std::uint8_t* farRow, int w, int hs,
                                int vs);
// Y, Cb and Cr samples to interleaved RGB.
void ColourRow(std::uint8_t* out, const std::uint8_t* y, const std::uint8_t* cb, const std::uint8_t* cr, int count);
// The component rows output row `y` is made of, for a component sampled
// `vs` times fewer vertically with `rows` rows in all.
void SourceRows(int y, int vs, int rows, int& nearRow, int& farRow);

}  // namespace kernel

}  // namespace own_jpeg
