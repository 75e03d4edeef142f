// One run of the decoder helper: started with its command, it is waited for
// until its answer on what the picture is; given its limits and the plan, it
// decodes and is waited for until its report; its rows are copied out, and
// it is ended. Its death, a signal, silence past its time, a malformed
// answer or a picture other than the one it said is a failed load with its
// reason, never ours.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "Load.h"
#include "Protocol.h"

// The picture's buffer, allocated from the header's size but not touched
// while the decoder works: its pages come into being only as the rows are
// copied in, while the helper gives its own back.
class Target {
 public:
  ~Target();
  bool Reserve(std::size_t n);
  unsigned char* Data() const { return p_; }
  unsigned char* Release();

 private:
  unsigned char* p_ = nullptr;
  std::size_t bytes_ = 0;
};

class HelperRun {
 public:
  // Starts the helper on the open file, under the header step's time.
  HelperRun(int fileFd, const HelperCommand& command);
  ~HelperRun();
  HelperRun(const HelperRun&) = delete;
  HelperRun& operator=(const HelperRun&) = delete;

  // Waits for the helper's answer on what the picture is.
  bool Answer(HeaderAnswer& answer, LoadResult& why);
  // Raises the helper's soft limits for a picture of `claimedBytes` read by
  // the plan's decoders, and asks it to decode. `answer` is what it said: a
  // report of another picture is refused at once.
  bool Decode(const HeaderAnswer& answer, const DecoderPlan& plan, std::uint64_t claimedBytes, LoadResult& why);
  // Waits for the report and brings the rows into `target`, bottom-up, or,
  // where the decoder wrote into the shared picture, takes that, telling
  // `watch` of its rows as they come. On failure, `why` says what ended the
  // run.
  bool Collect(Target& target, DecodedPicture& out, LoadResult& why, const RowWatch* watch = nullptr);
  // After a Collect that failed: the decoder this helper did not hold, the
  // ones before it in the plan having refused; 0 for none.
  unsigned Elsewhere() const { return elsewhere_; }

 private:
  void Start(int fileFd, const HelperCommand& command);
  void Stop();
  bool DeadlinePassed() const;
  int MsLeft() const;
  int Receive(unsigned char* p, std::size_t n);
  // Done; NotAllowed: the first batch could not be read (nothing given back,
  // the rows can come down the socket); Failed: a later one.
  enum class Copy { Done, NotAllowed, Failed };
  Copy ReadRows(const DecoderReport& r, class RowPlacer& placer);
  bool SendRows(class RowPlacer& placer);
  // Why the helper ended without a picture, from how it ended.
  void Ended(LoadResult& why, bool timedOut);
  // A message that is neither an answer nor a report: said as how the
  // helper ended when it sent nothing, else as a helper that failed.
  void Unreadable(LoadResult& why, int got);
  // A message of exactly n bytes, or why there was none. A message after
  // which more may come (progress) is one whatever follows it.
  bool Message(unsigned char* p, std::size_t n, int& got, LoadResult& why, bool more = false);
  // Makes the shared picture's pages ahead of the decoder, on a thread.
  void Provide();
  void StopProviding();
  // The rows told so far hold this many bytes.
  void Told(std::uint64_t bytes);
  static constexpr std::uint64_t kProvideAheadBytes = std::uint64_t{64} << 20;
  // The shared picture sized for `bytes` and mapped here; false (and none)
  // where it cannot be.
  bool ShareAnswered(std::uint64_t bytes);
  bool CollectTold(Target& target, DecodedPicture& out, LoadResult& why, const RowWatch* watch, bool& told);
  // The picture the helper reported in the shared picture, made ours.
  bool TakeShared(const DecoderReport& report, DecodedPicture& out, LoadResult& why, const RowWatch* watch,
                  bool& told);
  // The report with the decoder's progress before it, told to `watch`.
  bool ReportAfterProgress(unsigned char* message, int& got, LoadResult& why, const RowWatch* watch, bool& told);
  // False, with its reason, when the report is of a picture the answer
  // did not say.
  bool AsAnswered(const DecoderReport& report, LoadResult& why) const;

  long long deadline_;
  int pid_ = -1;
  int startError_ = 0;
  bool delivered_ = false;
  unsigned elsewhere_ = 0;
  bool killedAtDeadline_ = false;
  int sock_ = -1;
  // Its memory could not be read for want of the process: it is ending.
  std::atomic<bool> gone_{false};
  HeaderAnswer answer_;
  std::uint64_t claim_ = 0;
  // The memory file for the picture the helper maps (kHelperPictureFd), and
  // our mapping of it once sized.
  int pictureFd_ = -1;
  unsigned char* shared_ = nullptr;
  std::uint64_t sharedBytes_ = 0;
  const unsigned char* inPlace_ = nullptr;  // the picture delivered in it
  std::thread provider_;
  std::mutex provideLock_;
  std::condition_variable provideMore_;
  bool stopProviding_ = false;
  std::uint64_t toldBytes_ = 0;
};

// Waits for a helper that delivered its picture and was ended but not yet
// waited for.
void ReapEndedHelper();

// Moves a descriptor to above the helper's fixed ones, so that mapping it
// onto them in the child never overwrites one with another.
int HighFd(int fd);
