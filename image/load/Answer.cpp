#include "Answer.h"

#include "Header.h"
#include "Heif.h"
#include "Jp2.h"
#include "JpegScan.h"
#include "Png.h"
#include "Sniff.h"
#include "Webp.h"
#include "Unread.h"

namespace {

bool PngDataCanHold(const Source& file) {
  png_format::PngHeader h;
  return !png_format::ReadHeader(file, h) || png_format::DataCanHold(file, h);
}

// What the planned decoders' own header calls say: the sides of the first
// that reads the file, the channels of the first that tells them (stb's
// call cannot count a PNG's tRNS colour and tells none; libpng's, in every
// PNG's plan, counts it as it decodes, into a picture sized from them).
PictureHeader DecodersSay(HeaderCall call, const DecoderPlan& plan, const unsigned char* file, std::size_t size) {
  PictureHeader out;
  if (call == nullptr) return out;
  for (std::size_t i = 0; i < plan.count; ++i) {
    int w = 0, h = 0, c = 0;
    if (!call(plan.order[i], file, size, w, h, c) || w <= 0 || h <= 0 || c < 0 || c > 4) continue;
    if (!out.known) {
      out.known = true;
      out.width = w;
      out.height = h;
    }
    if (out.channels == 0) out.channels = c;
  }
  return out;
}

}  // namespace

HeaderAnswer AnswerHeader(const unsigned char* file, std::size_t size, HeaderCall call) {
  HeaderAnswer a;
  const Source source(file, size);
  a.format = SniffFormat(source.Head());
  if ((a.unread = UnreadKind(UnreadVariant(a.format, source))) != 0) {
    a.status = HeaderAnswer::kUnread;
    return a;
  }
  // Our own reading, for the refusals alone: a header no decoder should be
  // given, and the claim a decoder's header call refuses to read (a zero or
  // oversized side), said as the file states it.
  const PictureHeader claimed = ReadHeader(a.format, source);
  if (claimed.damaged || (a.format == PictureFormat::Dds && DdsHeaderRefused(source))) {
    a.status = HeaderAnswer::kBadHeader;
    return a;
  }
  a.plan = PlanDecoders(a.format, source);
  PictureHeader h = DecodersSay(call, a.plan, file, size);
  if (!h.known) h = claimed;
  // Calls that cannot tell the channels (openjpeg's applies a palette only
  // as it decodes): the file's own word, else the most the model widens to.
  if (h.known && h.channels == 0) h.channels = claimed.known && claimed.channels > 0 ? claimed.channels : 4;
  std::uint64_t claim = 0;
  switch (CheckHeader(h, claim)) {
    case HeaderVerdict::Unknown:
      a.status = HeaderAnswer::kUnsized;
      break;
    case HeaderVerdict::Refused:
      // Said as it is: the parent refuses it with its size.
      a.width = h.width;
      a.height = h.height;
      a.plan = DecoderPlan{};
      return a;
    case HeaderVerdict::Fits:
      // A claim the file's data cannot back is refused before any decoder
      // allocates for it.
      if (FileTooShort(source, h) || (a.format == PictureFormat::Jp2 && !jp2::EveryTileCoded(source)) ||
          (a.format == PictureFormat::Png && !PngDataCanHold(source)) ||
          (a.format == PictureFormat::Webp && !webp::FramesCanFill(source)) ||
          (a.format == PictureFormat::Heif && !heif::TilesCover(source))) {
        a.status = HeaderAnswer::kTooShort;
        a.plan = DecoderPlan{};
        return a;
      }
      a.width = h.width;
      a.height = h.height;
      a.channels = static_cast<std::uint32_t>(h.channels);
      break;
  }
  // A JPEG with no scan, or whose frame gives two components one ID, holds
  // no picture, whatever a decoder makes of it, nor does a BMP whose palette
  // would lie inside its headers: said as its first decoder's refusal.
  if (a.format == PictureFormat::Jpeg && (!JpegHasScan(ByteView(file, size)) || JpegRepeatsAnId(ByteView(file, size))))
    a.status = HeaderAnswer::kNoPicture;
  if (a.format == PictureFormat::Bmp && BmpPaletteInHeaders(ByteView(file, size))) a.status = HeaderAnswer::kNoPicture;
  return a;
}
