// What makes a file HEIF (HEIC, AVIF): an ISO media file whose major or
// compatible brands name a still picture. The sniffer and the HEIF reader in
// the helper ask this one question, so that they never disagree on a file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Bytes.h"

inline bool HeifSignature(ByteView head) {
  std::uint32_t size = 0;
  if (!head.Be32(0, size) || !head.Tag(4, "ftyp") || size < 16 || size > 4096) return false;
  // Plain video brands (isom, mp41...) are left to others.
  static const char* const kBrands[] = {"heic", "heix", "heim", "heis", "hevc", "hevx", "hevm",
                                        "hevs", "mif1", "msf1", "mif2", "avif", "avis"};
  for (std::size_t at = 8; at + 4 <= size; at += 4) {
    if (at == 12) continue;  // the minor version
    for (const char* b : kBrands)
      if (head.Tag(at, b)) return true;
  }
  return false;
}
