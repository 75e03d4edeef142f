#include "Answer.h"

#include "Header.h"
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

}  // namespace

HeaderAnswer AnswerHeader(const unsigned char* file, std::size_t size) {
  HeaderAnswer a;
  const Source source(file, size);
  a.format = SniffFormat(source.Head());
  if ((a.unread = UnreadKind(UnreadVariant(a.format, source))) != 0) {
    a.status = HeaderAnswer::kUnread;
    return a;
  }
  const PictureHeader h = ReadHeader(a.format, source);
  if (h.damaged || (a.format == PictureFormat::Dds && DdsHeaderRefused(source))) {
    a.status = HeaderAnswer::kBadHeader;
    return a;
  }
  std::uint64_t claim = 0;
  switch (CheckHeader(h, claim)) {
    case HeaderVerdict::Unknown:
      a.status = HeaderAnswer::kUnsized;
      break;
    case HeaderVerdict::Refused:
      // Said as it is: the parent refuses it with its size.
      a.width = h.width;
      a.height = h.height;
      return a;
    case HeaderVerdict::Fits:
      // A claim the file's data cannot back is refused before any decoder
      // allocates for it.
      if (FileTooShort(source, h) || (a.format == PictureFormat::Jp2 && !jp2::EveryTileCoded(source)) ||
          (a.format == PictureFormat::Png && !PngDataCanHold(source)) ||
          (a.format == PictureFormat::Webp && !webp::FramesCanFill(source))) {
        a.status = HeaderAnswer::kTooShort;
        return a;
      }
      a.width = h.width;
      a.height = h.height;
      a.channels = static_cast<std::uint32_t>(h.channels);
      break;
  }
  a.plan = PlanDecoders(a.format, source);
  // A JPEG with no scan holds no picture, whatever a decoder makes of it:
  // said as its first decoder's refusal.
  if (a.format == PictureFormat::Jpeg && !JpegHasScan(ByteView(file, size))) a.status = HeaderAnswer::kNoPicture;
  return a;
}
