// Every format the loading path knows, one row each (FormatTable.cpp): its
// signature, its name, its decoders in order, the variants a decoder other
// than its first takes first, and the kinds of it no decoder here reads.
// greyscribe and the helper share the rows. The checks a row names read the
// file, and so are the helper's alone (Plan.cpp, Unread.cpp): greyscribe,
// which links the rows for the signatures, the names and the words, holds
// none of them (see the declarations below).
//
// Adding a format: its number in Format.h (after the last, numbers never
// change meaning) and one row here; its variant and unread checks, where it
// has any, beside the others in Plan.cpp and Unread.cpp. A decoder we do
// not hold yet: its row in Decoders.def and its own file under formats/.
#pragma once

#include <cstddef>

#include "Bytes.h"
#include "Format.h"
#include "Route.h"
#include "Source.h"

// A kind of a format that no decoder here reads, and the words said of it
// ("not read: an RLE-compressed BMP"). The numbers travel in the helper's
// answer: they never change meaning.
struct UnreadRow {
  unsigned kind = 0;  // 1 up across every row; 0 ends a row's list
  const char* words = nullptr;
};

struct FormatRow {
  static constexpr std::size_t kMostVariants = 2;
  static constexpr std::size_t kMostUnread = 3;

  PictureFormat format;
  const char* name;  // short, lower case, for messages and tests
  // True when a file's first bytes (Source::kHeadBytes at most) are this
  // format's; null for the row of files no signature claims.
  bool (*signature)(ByteView head);
  // The decoders that read it, first to last; unused places are 0.
  DecoderId decoders[DecoderPlan::kMostDecoders];
  // Checked in this order, the first that claims the file sends it to its
  // decoder first; unused places have no variant.
  RouteRow variants[kMostVariants];
  // Which of its unread kinds the file is (its number), or 0; null for a
  // format whose every kind some decoder reads.
  unsigned (*unread)(const Source& file);
  UnreadRow unreadKinds[kMostUnread];
};

// The row of a format; the row of Unknown for a number outside the enum.
const FormatRow& FormatRowOf(PictureFormat format);
// The rows in the order the signatures are tried (Unknown's last).
std::size_t FormatRowCount();
const FormatRow& FormatRowAt(std::size_t index);

// The checks the rows name, defined in the helper's side alone. Weak here,
// so that a program that links the rows and not the checks (greyscribe)
// holds null in their places rather than their code; the helper and the
// tests link Plan.cpp and Unread.cpp, which define them, and the plan
// refuses to run on a row whose check is missing (Plan.cpp).
namespace route_check {
#define GREY_HELPER_CHECK __attribute__((weak))
GREY_HELPER_CHECK bool PngPastSmallDecoders(const Source& file);
GREY_HELPER_CHECK bool PngWithTransparentColour(const Source& file);
GREY_HELPER_CHECK bool ArithmeticJpeg(const Source& file);
GREY_HELPER_CHECK bool GreyJpeg(const Source& file);
GREY_HELPER_CHECK bool BmpBitfields(const Source& file);
GREY_HELPER_CHECK bool Tga16(const Source& file);
GREY_HELPER_CHECK bool TgaShortMap(const Source& file);
GREY_HELPER_CHECK bool RgbPsdWithoutAlpha(const Source& file);
GREY_HELPER_CHECK bool PnmForNetpbm(const Source& file);
GREY_HELPER_CHECK unsigned UnreadJpeg(const Source& file);
GREY_HELPER_CHECK unsigned UnreadBmp(const Source& file);
GREY_HELPER_CHECK unsigned UnreadDds(const Source& file);
GREY_HELPER_CHECK unsigned UnreadJp2(const Source& file);
#undef GREY_HELPER_CHECK
}  // namespace route_check
