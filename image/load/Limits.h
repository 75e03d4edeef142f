// What one load may cost, in one place: the size rule every picture goes
// through, and the helper's limits for its two steps (the header answer,
// then the decode), from the claimed picture and the planned decoders.
#pragma once

#include <cstdint>

#include "Route.h"

// Channels of the picture we keep: grey (1) becomes 3, grey with alpha (2) 4.
int WideChannels(int channels);

// The size rule: width x height x the widened channels, in the image model's
// byte count. False for a side below 1, channels outside 1 to 4, or more than
// MaxImageBytes; `bytes` is the count when it fits.
bool PictureBytes(long long width, long long height, int channels, std::uint64_t& bytes);
// The same rule where only the verdict counts: what every decoder checks
// before it allocates a picture.
bool PictureFitsModel(long long width, long long height, int channels);

// The decoder libraries' own limits, set on every reader they open (header
// call and decode alike), so that a library refuses a claim before it
// allocates for it. (stb's and SOIL's have none of their own.)
//
// libpng: the longest side the image model can hold (one row of RGB), the
// most bytes one chunk, or one decompressed text or profile, may take, and
// how many ancillary chunks it keeps (the values Debian builds it with,
// made ours so that every release reads the same files).
constexpr std::uint32_t kLibraryMostSide = 2147483647u / 3;  // MaxImageBytes / 3
constexpr std::uint32_t kLibraryMostChunkBytes = 8000000;
constexpr std::uint32_t kLibraryMostChunks = 1000;
// libtiff: the most one of its buffers may ask (a strip, a tile, a table).
constexpr std::int64_t kLibraryMostOneAllocation = std::int64_t{1} << 30;
// libheif: it refuses an 'ispe' side at or above this before any decoding;
// the area is checked against the size rule after.
constexpr int kLibraryHeifSides = 65536;

// The header step: the helper reads what the picture is under these alone,
// whatever the file claims.
constexpr std::uint64_t kHeaderCpuSeconds = 2;
constexpr std::uint64_t kHeaderDataBytes = std::uint64_t{64} << 20;
// Its wall-clock ceiling, for a helper that stalls without using CPU time.
constexpr std::uint64_t kHeaderTimeLimitMs = 10000 + 3000 * kHeaderCpuSeconds;

// The picture size the limits are worked out from when no header tells it:
// a compressed texture may hold 8 times its file size.
std::uint64_t ClaimWithoutHeader(std::uint64_t fileSize);

// CPU-time limit for one decode: a floor of 2 s, then 1 s for every 20 MB of
// claimed picture, several times what the slowest decoder we measured needs.
std::uint64_t DecodeCpuLimitSeconds(std::uint64_t claimedBytes);
// Wall-clock ceiling for one decode, well above its CPU time, for a helper
// that stalls without using any.
std::uint64_t DecodeTimeLimitMs(std::uint64_t claimedBytes);

// The decode's private writable memory (RLIMIT_DATA): the helper's own heap
// and the planned decoders' measured need for a picture of this size, the
// largest of the plan. The mapped file and the libraries' code are not
// private writable memory and do not count.
std::uint64_t DecodeMemoryLimitBytes(std::uint64_t claimedBytes, const DecoderPlan& plan);

// The hard limits the helper starts with: the most any decode may be given,
// so that raising a soft limit never needs a privilege. The helper's own
// soft limits start at the header step's.
std::uint64_t CpuCeilingSeconds();
std::uint64_t DataCeilingBytes();
