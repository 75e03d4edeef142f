// One decode from opening the file to the picture, and the one decode that
// may be started ahead of its collection.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "Header.h"
#include "Load.h"
#include "Process.h"
#include "Rastrix.h"
#include "Route.h"
#include "Sniff.h"
#include "Stream.h"
#include "Unread.h"

namespace {

// Begin does all that needs no waiting (the file, its header, the plan) and
// starts the first helper; Finish waits for it and for any after it.
class Pending {
 public:
  explicit Pending(const char* name) : name_(name != nullptr ? name : "") {
    if (name != nullptr) Begin(name);
  }
  ~Pending() {
    if (fd_ >= 0) ::close(fd_);
  }
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;

  const std::string& Name() const { return name_; }

  bool Finish(DecodedPicture& out, LoadResult& why) {
    if (run_ == nullptr) {
      why = verdict_;
      return false;
    }
    bool ok = run_->Collect(target_, out, why);
    run_.reset();
    // A decoder that died or ran out of time may have met something the
    // next one reads; one that refused has had its successors tried already.
    while (!ok && Retry(why.outcome) && Drop()) {
      HelperRun next(fd_, command_, DecodeTimeLimitMs(claim_));
      ok = next.Collect(target_, out, why);
    }
    if (!ok && why.outcome == LoadOutcome::Damaged && format_ == PictureFormat::Unknown)
      why.outcome = LoadOutcome::UnknownFormat;
    return ok;
  }

 private:
  void Refuse(LoadOutcome outcome, int error = 0) {
    verdict_.outcome = outcome;
    verdict_.error = error;
  }

  static bool Retry(LoadOutcome o) { return o == LoadOutcome::TimedOut || o == LoadOutcome::HelperKilled; }

  // The first decoder of the plan is done with: the rest, if any, go on.
  bool Drop() {
    DecoderPlan& plan = command_.plan;
    if (plan.count <= 1) return false;
    for (std::size_t i = 1; i < plan.count; ++i) plan.order[i - 1] = plan.order[i];
    --plan.count;
    return true;
  }

  void Begin(const char* name) {
    // "-", a pipe, a FIFO or a device: copied whole into a sealed memory
    // file first, which from here on is read exactly as a regular file.
    // Anything else is opened as it always was (non-blocking, so nothing
    // holds us here) and checked below.
    LoadResult opened;
    fd_ = HighFd(OpenPicture(name, opened));
    if (fd_ < 0) {
      verdict_ = opened;
      return;
    }
    struct stat st{};
    if (::fstat(fd_, &st) != 0) return Refuse(LoadOutcome::CannotOpen, errno);
    if (!S_ISREG(st.st_mode)) return Refuse(LoadOutcome::NotRegular, S_ISDIR(st.st_mode) ? EISDIR : 0);
    if (st.st_size <= 0) return Refuse(LoadOutcome::UnknownFormat);
    const auto fileSize = static_cast<std::uint64_t>(st.st_size);

    // The header and the routing read the few bytes they need by offset.
    const Source file(fd_, fileSize);
    format_ = SniffFormat(file.Head());
    const PictureHeader header = ReadHeader(format_, file);
    if (const char* what = UnreadVariant(format_, file)) {
      Refuse(LoadOutcome::Unread);
      verdict_.variant = what;
      return;
    }
    if (header.damaged || (format_ == PictureFormat::Dds && DdsHeaderRefused(file)))
      return Refuse(LoadOutcome::BadHeader);
    switch (CheckHeader(header, claim_)) {
      case HeaderVerdict::Refused:
        Refuse(LoadOutcome::TooLarge);
        verdict_.width = header.width;
        verdict_.height = header.height;
        verdict_.limitBytes = MaxImageBytes;
        return;
      case HeaderVerdict::Unknown:
        claim_ = ClaimWithoutHeader(fileSize);
        break;
      case HeaderVerdict::Fits:
        if (FileTooShort(file, header)) return Refuse(LoadOutcome::TooShort);
        break;
    }
    command_.plan = PlanDecoders(format_, file);
    if (command_.plan.count == 0) return Refuse(LoadOutcome::UnknownFormat);
    command_.cpuSeconds = DecodeCpuLimitSeconds(claim_);
    command_.memoryBytes = kSanitizedBuild ? 0 : DecodeMemoryLimitBytes(claim_, fileSize);
    command_.fileBytes = FileBytesNeeded(claim_, header.known, fileSize);
    command_.parent = ::getpid();
    if (header.known && !target_.Reserve(static_cast<std::size_t>(claim_))) return Refuse(LoadOutcome::MemoryLimit);
    run_ = std::make_unique<HelperRun>(fd_, command_, DecodeTimeLimitMs(claim_));
  }

  std::string name_;
  int fd_ = -1;
  PictureFormat format_ = PictureFormat::Unknown;
  std::uint64_t claim_ = 0;
  HelperCommand command_;
  LoadResult verdict_;
  Target target_;
  std::unique_ptr<HelperRun> run_;
};

// A decode started ahead of its DecodePicture call.
std::unique_ptr<Pending> ahead;

}  // namespace

void EndDecoding() { ReapEndedHelper(); }

void PrefetchPicture(const char* name) {
  ReapEndedHelper();
  ahead.reset();
  if (name != nullptr) ahead = std::make_unique<Pending>(name);
}

bool DecodePicture(const char* name, DecodedPicture& out, LoadResult* why) {
  out = DecodedPicture{};
  LoadResult result;
  std::unique_ptr<Pending> job;
  // The name is what the caller asked for: a decode started ahead for
  // another name is dropped (its helper killed) and this one starts now.
  if (ahead != nullptr && name != nullptr && ahead->Name() == name) job = std::move(ahead);
  ahead.reset();
  ReapEndedHelper();
  bool ok = false;
  if (name == nullptr) {
    result.outcome = LoadOutcome::CannotOpen;
    result.error = EFAULT;
  } else {
    if (job == nullptr) job = std::make_unique<Pending>(name);
    ok = job->Finish(out, result);
  }
  if (why != nullptr) *why = result;
  return ok;
}
