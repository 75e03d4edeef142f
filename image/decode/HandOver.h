// How the decoder process hands its picture back: a fixed-size report on the
// socket, then the rows, either read straight out of its memory or sent down
// the socket. Everything it says is checked here before it is trusted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct DecoderReport {
  std::uint32_t status = 0;  // kPicture or kRefused
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t channels = 0;  // as decoded, 1 to 4
  std::uint64_t address = 0;   // where the rows lie in the decoder process
  std::uint64_t bytes = 0;     // width * height * channels

  static constexpr std::uint32_t kPicture = 0;
  static constexpr std::uint32_t kRefused = 1;
};

constexpr std::size_t kReportSize = 40;

// The report of a decoded picture whose rows lie at `pixels`.
DecoderReport PictureReport(const unsigned char* pixels, int width, int height, int channels);

// Little-endian, with a leading magic word so that stray bytes are not read
// as a picture.
void EncodeReport(const DecoderReport& report, unsigned char out[kReportSize]);

enum class ReportKind { Picture, Refused, Garbage };

// Garbage unless the bytes are exactly one report whose picture the image
// model can hold (every side positive, 1 to 4 channels, the byte count equal
// to the product and, after the grey expansion, at most MaxImageBytes).
ReportKind ParseReport(const unsigned char* message, std::size_t size, DecoderReport& report);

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
