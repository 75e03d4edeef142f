// Why a load ended as it did. The reason travels from wherever it is found
// (the file, the header check, the decoder helper) to the program, which says
// it on standard error; standard output keeps its two fixed lines.
#pragma once

#include <cstdint>
#include <string>

enum class LoadOutcome {
  Decoded,
  CannotOpen,      // `error` holds errno
  NotRegular,      // a directory, FIFO or device: `error` is EISDIR for a directory
  UnknownFormat,   // no signature of a format we read
  TooShort,        // shorter than its header says its picture needs
  BadHeader,       // a format we read, with a header that cannot be right
  TooLarge,        // the header claims `width` x `height`, `claimedBytes` over `limitBytes`
  Damaged,         // the decoder `decoder` refused it
  TimedOut,        // the helper ran out of its time
  MemoryLimit,     // the helper ran out of its memory limit
  HelperKilled,    // the helper died of signal `signal`
  HelperMissing,   // no helper program found, or it could not be started (`error`)
  HelperFailed,    // the helper could not set itself up (its limits): exit status `status`
  StreamTooLarge,  // a stream (standard input, a pipe, a FIFO) held more than a picture file may
  Unread,          // a variant of a format read that no decoder here reads: `variant` says which
  NotAsAnswered,   // the helper reported a `width` x `height` picture, not its answer's `answeredWidth` x
                   // `answeredHeight` (0 x 0 when unsized: larger than `claimedBytes`)
  CopyFailed,      // the helper stopped answering while its rows were copied out
};

struct LoadResult {
  LoadOutcome outcome = LoadOutcome::Decoded;
  int error = 0;
  int signal = 0;
  int status = 0;
  long long width = 0;
  long long height = 0;
  std::uint64_t claimedBytes = 0;
  std::uint64_t limitBytes = 0;
  long long answeredWidth = 0;
  long long answeredHeight = 0;
  const char* decoder = nullptr;  // a static name, or null when not known
  const char* variant = nullptr;  // Unread: what the file is, a static text
};

// The reason in a few English words, as a Unix tool says it after the file
// name: "No such file or directory", "not a picture in a format greyscribe
// reads (...)". Empty for Decoded.
std::string DescribeLoadResult(const LoadResult& result);

// What the last load of this process ended with (Decoded before any load).
const LoadResult& LastLoadResult();

// The formats greyscribe reads, for messages and --help.
const char* ReadableFormats();
