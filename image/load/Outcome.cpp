/*
 * Words the reason a load ended with. DescribeLoadResult picks the sentence by `outcome` and reads
 * just the LoadResult fields that go with it, so whoever sets an outcome must fill those fields
 * too. Some outcomes split further, by signal, exit status or size.
 */
#include "Outcome.h"

#include "Protocol.h"

#include <cerrno>
#include <csignal>
#include <cstring>

const char* ReadableFormats() { return "PNG, JPEG, BMP, TGA, GIF, PSD, HDR, PIC, PNM, PAM, DDS, WebP, TIFF, HEIF/HEIC, AVIF, JPEG XL, JPEG 2000"; }

std::string DescribeLoadResult(const LoadResult& r) {
  switch (r.outcome) {
    case LoadOutcome::Decoded:
      return {};
    case LoadOutcome::CannotOpen:
      // strerror(0) would speak of success, so an error left at 0 is told as an I/O error.
      return std::strerror(r.error != 0 ? r.error : EIO);
    case LoadOutcome::NotRegular:
      return r.error == EISDIR ? std::strerror(EISDIR) : "not a regular file";
    case LoadOutcome::UnknownFormat:
      return std::string("not a picture in a format greyscribe reads (") + ReadableFormats() + ")";
    case LoadOutcome::TooShort:
      return "the file is shorter than its header says";
    case LoadOutcome::BadHeader:
      return "damaged: its header cannot be right";
    case LoadOutcome::TooLarge:
      // A side of 0 or less breaks no byte limit, so a claim of 0 x 100 is told without one.
      if (r.width <= 0 || r.height <= 0)
        return "the header claims a picture of " + std::to_string(r.width) + " x " + std::to_string(r.height) +
               " pixels";
      return "the header claims " + std::to_string(r.width) + " x " + std::to_string(r.height) +
             " pixels, larger than the " + std::to_string(r.limitBytes) + " bytes a picture may hold";
    case LoadOutcome::Damaged:
      return r.decoder != nullptr ? std::string("damaged: the ") + r.decoder + " decoder refused it"
                                  : std::string("damaged: no decoder could read it");
    case LoadOutcome::TimedOut:
      return "the decoder took longer than its time limit";
    case LoadOutcome::MemoryLimit:
      return "the decoder ran out of its memory limit";
    case LoadOutcome::HelperKilled:
      // Reading a mapped page that lies past the file's end raises SIGBUS, which is what happens
      // when the file is cut short during the decode.
      if (r.signal == SIGBUS) return "the file changed size while it was decoded";
      if (r.signal == SIGSYS)
        return "the decoder tried something its sandbox forbids (signal " + std::to_string(r.signal) + ", " +
               strsignal(r.signal) + ")";
      return std::string("the decoder died of signal ") + std::to_string(r.signal) + " (" + strsignal(r.signal) + ")";
    case LoadOutcome::HelperMissing:
      return "the decoder helper program greydecode could not be started";
    case LoadOutcome::HelperFailed:
      if (r.status == kHelperExitCannotLimit)
        return "the decoder helper could not set its limits or its sandbox (status " + std::to_string(r.status) + ")";
      // An exit status is 0 to 255, so a negative value can stand for an answer that was no
      // report.
      if (r.status < 0) return "the decoder helper's answer was not a report";
      return "the decoder helper ended with status " + std::to_string(r.status) + " before it answered";
    case LoadOutcome::StreamTooLarge:
      return "the stream holds more than the 2147483647 bytes a picture file may";
    case LoadOutcome::Unread:
      return std::string(r.variant != nullptr ? r.variant : "a variant") + ", which no decoder here reads";
    case LoadOutcome::NotAsAnswered:
      // With no answered size (0 x 0) there is nothing to compare with, and the byte bound is
      // named instead.
      if (r.answeredWidth > 0)
        return "the decoder gave a picture of " + std::to_string(r.width) + " x " + std::to_string(r.height) +
               " pixels, not the " + std::to_string(r.answeredWidth) + " x " + std::to_string(r.answeredHeight) +
               " its header says";
      return "the decoder gave a picture of " + std::to_string(r.width) + " x " + std::to_string(r.height) +
             " pixels, larger than the " + std::to_string(r.claimedBytes) + " bytes its file's size allows";
    case LoadOutcome::CopyFailed:
      return "the picture could not be copied out of the decoder helper";
  }
  // The switch has no default, so a compiler can warn of an outcome without a case; a value
  // outside the enum ends here.
  return "unknown failure";
}
