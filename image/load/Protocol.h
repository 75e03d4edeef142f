// How greyscribe and its decoder helper speak: the helper's command line, its
// descriptors and exit statuses, and its two steps: its answer on what the
// picture is, then, once asked to decode with the plan it is sent, the report
// of the picture, whose rows the parent copies out. Both ends encode and
// parse through here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Format.h"
#include "Route.h"

// Sanitized builds set the helper up otherwise: no memory limit (the
// sanitizers' shadow memory takes terabytes of address space), its error
// output kept for their reports.
constexpr bool kSanitizedBuild =
#ifdef GREY_SANITIZED
    true;
#else
    false;
#endif

// The helper's file name.
constexpr const char kDecoderHelperName[] = "greydecode";

// The helper for the running program: in the libexec folder relative to the
// program's own folder (the same relative place in the build tree and in an
// installed prefix), else beside the program. Empty when there is none.
const std::string& DecoderHelperPath();

// Descriptors the helper is started with. Its standard output and error go
// to /dev/null, except in sanitized builds, where its error output is the
// parent's so that a sanitizer's report is seen.
constexpr int kHelperFileFd = 0;
constexpr int kHelperSocketFd = 3;
// Optional: an empty sealable memory file the parent made for the picture,
// which the helper maps shared before its sandbox and then closes. The
// parent alone sizes it, from the answer, before it asks for the decode; a
// decoder that writes into a buffer it is given decodes straight into it.
constexpr int kHelperPictureFd = 4;
// The most the helper maps of it: the largest picture the image model holds,
// in whole pages.
constexpr std::uint64_t kSharedPictureSpan = std::uint64_t{1} << 31;

// The helper's own exit statuses; any other ending is a death.
constexpr int kHelperExitDone = 0;
constexpr int kHelperExitUsage = 2;        // a command line it does not understand, or an orphan
constexpr int kHelperExitCannotLimit = 3;  // a limit or the sandbox could not be set: nothing decoded
constexpr int kHelperExitCannotRead = 4;   // the file could not be read

// The requests, one byte each: decode (the plan follows: its count, then
// kMostDecoders ids, unused ones 0, then the bytes the parent gave the
// shared picture, 8 bytes little-endian, 0 for none), once the parent has
// read the answer and raised the helper's limits; send the rows down the socket (where the
// parent may not read the helper's memory); or give back the pages of the
// first N bytes of the picture, already copied out (N follows, 8 bytes
// little-endian), so that the two processes never hold the picture twice.
constexpr char kRequestDecode = 'D';
constexpr std::size_t kDecodeSize = 2 + DecoderPlan::kMostDecoders + 8;
void EncodeDecode(const DecoderPlan& plan, unsigned char out[kDecodeSize], std::uint64_t sharedBytes = 0);
// The plan of a decode request's bytes after its request byte; false when
// it names no decoder, too many, or one the table does not hold, or a
// shared picture larger than the image model holds.
bool ParseDecode(const unsigned char bytes[kDecodeSize - 1], DecoderPlan& plan);
bool ParseDecode(const unsigned char bytes[kDecodeSize - 1], DecoderPlan& plan, std::uint64_t& sharedBytes);
constexpr char kRequestRows = 'P';
constexpr char kRequestRelease = 'R';
constexpr std::size_t kReleaseSize = 9;
void EncodeRelease(std::uint64_t copied, unsigned char out[kReleaseSize]);
// The N of a release request's 8 bytes after its request byte.
std::uint64_t ParseRelease(const unsigned char bytes[kReleaseSize - 1]);

// What the helper is told on its command line: only whom it answers. Its
// limits are its own until the parent raises them.
struct HelperCommand {
  long long parent = 0;  // the parent's pid: an orphan does nothing
  // Load every decoder of the format's row, not only those that can read
  // it first: a second helper, for a file the first ones refused.
  bool wholeRow = false;
};

// argv[1]: PARENT_PID; argv[2], with wholeRow only: "whole-row".
std::vector<std::string> EncodeCommand(const HelperCommand& command);
bool ParseCommand(int argc, const char* const* argv, HelperCommand& command);

// The helper's first answer: what the picture is, read under the header
// step's limits, and the decoders that should read it.
struct HeaderAnswer {
  enum Status : std::uint32_t {
    kSized = 0,      // width, height and channels as the header says them
    kUnsized = 1,    // a format whose size no header tells: limits from the file's size
    kBadHeader = 2,  // recognised, but its header cannot be right
    kTooShort = 3,   // shorter than its header says its pixels need
    kNoPicture = 4,  // a JPEG without a scan: no picture, whatever the plan's first decoder makes of it
    kUnread = 5,     // a variant no decoder here reads: `unread` says which (Unread.h)
  };
  std::uint32_t status = kSized;
  PictureFormat format = PictureFormat::Unknown;
  long long width = 0;
  long long height = 0;
  std::uint32_t channels = 0;  // as the file holds them, 1 to 4; 0 when unsized
  DecoderPlan plan;
  unsigned unread = 0;  // with kUnread: its UnreadKind, 1 up; else 0
};


constexpr std::size_t kAnswerSize = 40;
void EncodeAnswer(const HeaderAnswer& answer, unsigned char out[kAnswerSize]);
// False unless the bytes are exactly one answer: a known status and format,
// 0 to 4 channels, a plan of at most kMostDecoders known decoders.
bool ParseAnswer(const unsigned char* message, std::size_t size, HeaderAnswer& answer);

// The report: 40 bytes, little-endian, a magic word first so that stray
// bytes are not read as a picture.
struct DecoderReport {
  // kElsewhere: every decoder before `decoder` in the plan refused it, and
  // that one is not loaded in this helper (a second helper has it).
  // kInPlace: the picture is in the shared picture, already in the image
  // model's layout (3 or 4 channels, rows bottom-up); no address.
  enum Status : std::uint32_t { kPicture = 0, kRefused = 1, kOutOfMemory = 2, kElsewhere = 3, kInPlace = 4 };
  std::uint32_t status = kPicture;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t channels = 0;  // as decoded, 1 to 4
  std::uint32_t decoder = 0;   // the DecoderId that decoded it, or the last that refused
  std::uint64_t address = 0;   // where the rows lie in the decoder process
  std::uint64_t bytes = 0;     // width * height * channels
};

constexpr std::size_t kReportSize = 40;

// The report of a decoded picture whose rows lie at `pixels`.
DecoderReport PictureReport(const unsigned char* pixels, int width, int height, int channels);

void EncodeReport(const DecoderReport& report, unsigned char out[kReportSize]);

enum class ReportKind { Picture, InPlace, Refused, OutOfMemory, Elsewhere, Garbage };

// Garbage unless the bytes are exactly one report: a refusal with nothing but
// the decoder, or a picture the image model can hold (every side positive, 1
// to 4 channels, the byte count equal to the product and, after the grey
// expansion, at most MaxImageBytes); in place, with no address and 3 or 4
// channels.
ReportKind ParseReport(const unsigned char* message, std::size_t size, DecoderReport& report);

// While a decode into the shared picture goes on, before its report: the
// first `rows` rows from the top are final. As long as a report, with a
// magic word of its own.
void EncodeProgress(std::uint32_t rows, unsigned char out[kReportSize]);
// False unless the bytes are exactly one progress message.
bool ParseProgress(const unsigned char* message, std::size_t size, std::uint32_t& rows);
