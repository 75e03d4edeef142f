// How greyscribe and its decoder helper speak: the helper's command line, its
// descriptors and exit statuses, the report it sends when it is done, and the
// one request the parent may make. Both ends encode and parse through here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

// The helper's own exit statuses; any other ending is a death.
constexpr int kHelperExitDone = 0;
constexpr int kHelperExitUsage = 2;        // a command line it does not understand, or an orphan
constexpr int kHelperExitCannotLimit = 3;  // a limit or the sandbox could not be set: nothing decoded
constexpr int kHelperExitCannotRead = 4;   // the file could not be read

// The requests, one byte each: send the rows down the socket (where the
// parent may not read the helper's memory); or give back the pages of the
// first N bytes of the picture, already copied out (N follows, 8 bytes
// little-endian), so that the two processes never hold the picture twice.
constexpr char kRequestRows = 'P';
constexpr char kRequestRelease = 'R';
constexpr std::size_t kReleaseSize = 9;
void EncodeRelease(std::uint64_t copied, unsigned char out[kReleaseSize]);
// The N of a release request's 8 bytes after its request byte.
std::uint64_t ParseRelease(const unsigned char bytes[kReleaseSize - 1]);

// What the helper is told to do.
struct HelperCommand {
  DecoderPlan plan;                // the decoders to try, in order
  std::uint64_t cpuSeconds = 0;    // RLIMIT_CPU; 0: none
  std::uint64_t memoryBytes = 0;   // RLIMIT_AS; 0: none
  std::uint64_t fileBytes = 0;     // the most of the file to read
  long long parent = 0;            // the parent's pid: an orphan does nothing
};

// argv[1..5]: DECODERS (ids joined by commas) CPU_SECONDS ADDRESS_SPACE
// FILE_BYTES PARENT_PID.
std::vector<std::string> EncodeCommand(const HelperCommand& command);
bool ParseCommand(int argc, const char* const* argv, HelperCommand& command);

// The report: 40 bytes, little-endian, a magic word first so that stray
// bytes are not read as a picture.
struct DecoderReport {
  enum Status : std::uint32_t { kPicture = 0, kRefused = 1, kOutOfMemory = 2 };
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

enum class ReportKind { Picture, Refused, OutOfMemory, Garbage };

// Garbage unless the bytes are exactly one report: a refusal with nothing but
// the decoder, or a picture the image model can hold (every side positive, 1
// to 4 channels, the byte count equal to the product and, after the grey
// expansion, at most MaxImageBytes).
ReportKind ParseReport(const unsigned char* message, std::size_t size, DecoderReport& report);
