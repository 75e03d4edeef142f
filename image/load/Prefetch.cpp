// One decode from opening the file to the picture, and the one decode that
// may be started ahead of its collection.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "Limits.h"
#include "Load.h"
#include "Process.h"
#include "Rastrix.h"
#include "Route.h"
#include "Stream.h"
#include "Unread.h"

namespace {

// Begin opens the file, starts the first helper, waits for its answer on
// what the picture is (a few milliseconds) and asks it to decode; Finish
// waits for the decode and for any helper after it.
class Pending {
 public:
  // `answerOnly`: the helper's answer is all that is wanted when it gives
  // the size; it is ended then, asked for no decode.
  explicit Pending(const char* name, bool answerOnly = false)
      : name_(name != nullptr ? name : ""), answerOnly_(answerOnly) {
    if (name != nullptr) Begin(name);
  }
  ~Pending() {
    if (fd_ >= 0) ::close(fd_);
  }
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;

  const std::string& Name() const { return name_; }

  // The picture's size: the answer's, or, for a format whose header says
  // none, the decoded picture's.
  bool Size(long long& width, long long& height, LoadResult& why) {
    if (sized_) {
      width = answer_.width;
      height = answer_.height;
      why = LoadResult{};
      return true;
    }
    DecodedPicture pic;
    if (!Finish(pic, why)) return false;
    width = pic.width;
    height = pic.height;
    ReleasePicture(pic);
    EndDecoding();
    return true;
  }

  bool Finish(DecodedPicture& out, LoadResult& why, const RowWatch* watch = nullptr) {
    if (run_ == nullptr) {
      why = verdict_;
      return false;
    }
    bool ok = run_->Collect(target_, out, why, watch);
    unsigned elsewhere = run_->Elsewhere();
    run_.reset();
    // A decoder that died or ran out of time may have met something the
    // next one reads; one that refused has had its successors tried already,
    // but those a helper did not load (Elsewhere) a second one with the
    // whole row tries. Each try is a helper of its own, which answers again
    // before it decodes.
    while (!ok && (elsewhere != 0 ? DropUntil(elsewhere) : Retry(why.outcome) && Drop())) {
      if (elsewhere != 0) command_.wholeRow = true;
      HelperRun next(fd_, command_);
      HeaderAnswer again;
      ok = next.Answer(again, why) && SameAnswer(again, why) && next.Decode(answer_, plan_, claim_, why) &&
           next.Collect(target_, out, why, watch);
      elsewhere = command_.wholeRow ? 0 : next.Elsewhere();
    }
    if (!ok && why.outcome == LoadOutcome::Damaged && answer_.format == PictureFormat::Unknown)
      why.outcome = LoadOutcome::UnknownFormat;
    return ok;
  }

 private:
  void Refuse(LoadOutcome outcome, int error = 0) {
    verdict_.outcome = outcome;
    verdict_.error = error;
  }

  static bool Retry(LoadOutcome o) { return o == LoadOutcome::TimedOut || o == LoadOutcome::HelperKilled; }

  // The decoders of the plan before `id` refused: the plan from it on goes
  // on. False when it is not in the plan.
  bool DropUntil(unsigned id) {
    DecoderPlan& plan = plan_;
    std::size_t from = 0;
    while (from < plan.count && static_cast<unsigned>(plan.order[from]) != id) ++from;
    if (from == plan.count) return false;
    for (std::size_t i = from; i < plan.count; ++i) plan.order[i - from] = plan.order[i];
    plan.count -= from;
    return true;
  }

  // The first decoder of the plan is done with: the rest, if any, go on.
  bool Drop() {
    DecoderPlan& plan = plan_;
    if (plan.count <= 1) return false;
    for (std::size_t i = 1; i < plan.count; ++i) plan.order[i - 1] = plan.order[i];
    --plan.count;
    return true;
  }

  // A helper started again on the same file says the same of it.
  bool SameAnswer(const HeaderAnswer& a, LoadResult& why) const {
    if (a.status == answer_.status && a.format == answer_.format && a.width == answer_.width &&
        a.height == answer_.height && a.channels == answer_.channels)
      return true;
    why = LoadResult{};
    why.outcome = LoadOutcome::HelperFailed;
    why.status = -1;
    return false;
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

    // Nothing of the file is read here: the helper says what it holds,
    // under its header limits, and decodes only once told to.
    command_.parent = ::getpid();
    run_ = std::make_unique<HelperRun>(fd_, command_);
    LoadResult why;
    if (!run_->Answer(answer_, why)) {
      run_.reset();
      verdict_ = why;
      return;
    }
    switch (answer_.status) {
      case HeaderAnswer::kBadHeader:
        return Stop(LoadOutcome::BadHeader);
      case HeaderAnswer::kTooShort:
        return Stop(LoadOutcome::TooShort);
      case HeaderAnswer::kUnread:
        Stop(LoadOutcome::Unread);
        verdict_.variant = UnreadWords(answer_.unread);
        return;
      case HeaderAnswer::kNoPicture:
        Stop(LoadOutcome::Damaged);
        verdict_.decoder = answer_.plan.count > 0 ? DecoderName(answer_.plan.order[0]) : nullptr;
        return;
      case HeaderAnswer::kUnsized:
        claim_ = ClaimWithoutHeader(fileSize);
        break;
      case HeaderAnswer::kSized:
        if (!PictureBytes(answer_.width, answer_.height, static_cast<int>(answer_.channels), claim_)) {
          Stop(LoadOutcome::TooLarge);
          verdict_.width = answer_.width;
          verdict_.height = answer_.height;
          verdict_.limitBytes = MaxImageBytes;
          return;
        }
        break;
    }
    plan_ = answer_.plan;
    if (plan_.count == 0) return Stop(LoadOutcome::UnknownFormat);
    if (answer_.status == HeaderAnswer::kSized && !target_.Reserve(static_cast<std::size_t>(claim_)))
      return Stop(LoadOutcome::MemoryLimit);
    if (answerOnly_ && answer_.status == HeaderAnswer::kSized) {
      run_.reset();
      sized_ = true;
      return;
    }
    if (!run_->Decode(answer_, plan_, claim_, why)) {
      run_.reset();
      verdict_ = why;
    }
  }

  // Refused on the helper's answer: it is ended, and nothing decoded.
  void Stop(LoadOutcome outcome) {
    run_.reset();
    Refuse(outcome);
  }

  std::string name_;
  bool answerOnly_ = false;
  bool sized_ = false;  // answerOnly_, and the answer said the size
  int fd_ = -1;
  HeaderAnswer answer_;
  DecoderPlan plan_;
  std::uint64_t claim_ = 0;
  HelperCommand command_;
  LoadResult verdict_;
  Target target_;
  std::unique_ptr<HelperRun> run_;
};

// A decode started ahead of its DecodePicture call.
std::unique_ptr<Pending> ahead;

// Who is told of the rows as they decode.
const RowWatch* watching = nullptr;

}  // namespace

void EndDecoding() { ReapEndedHelper(); }

void WatchDecodedRows(const RowWatch* watch) { watching = watch; }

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
    ok = job->Finish(out, result, watching);
  }
  if (why != nullptr) *why = result;
  return ok;
}

bool DescribePicture(const char* name, long long& width, long long& height, LoadResult* why) {
  width = height = 0;
  ahead.reset();
  ReapEndedHelper();
  LoadResult result;
  bool ok = false;
  if (name == nullptr) {
    result.outcome = LoadOutcome::CannotOpen;
    result.error = EFAULT;
  } else {
    Pending job(name, true);
    ok = job.Size(width, height, result);
  }
  if (why != nullptr) *why = result;
  return ok;
}
