// The rows of a decoded picture into their places: whatever way they come
// from the helper (read out of its memory in bulk, or down the socket in
// pieces of any size), they land bottom-up and widened to 3 or 4 channels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Puts a top-row-first stream of rows into a bottom-up buffer of 3 or 4
// channels, widening grey on the way, so that no flip is needed afterwards.
class RowPlacer {
 public:
  // `dest` holds width * height * WideChannels(channels) bytes.
  RowPlacer(unsigned char* dest, std::uint32_t width, std::uint32_t height, std::uint32_t channels);

  // Takes the next bytes of the stream; false when they run past the picture.
  bool Take(const unsigned char* p, std::size_t n);
  bool Complete() const { return row_ == height_; }

  // Where source row y (0 = top) lands in the destination.
  unsigned char* DestRow(std::uint32_t y) const;
  std::size_t SourceRowBytes() const { return srcRow_; }
  std::size_t DestRowBytes() const { return dstRow_; }
  // Widens one source row into its place (used when the rows come in bulk).
  void PlaceRow(std::uint32_t y, const unsigned char* src) const;

 private:
  unsigned char* dest_;
  std::uint32_t width_, height_, channels_;
  std::size_t srcRow_, dstRow_;
  std::uint32_t row_ = 0;        // next source row to complete
  std::vector<unsigned char> partial_;  // bytes of a row cut by the stream
};
