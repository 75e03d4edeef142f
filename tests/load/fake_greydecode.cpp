// A stand-in for the decoder helper, built with the tests only: it ends the
// way the first word of its file says, so that each ending can be seen to
// reach the loading path's reason.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Limits.h"
#include "Protocol.h"

namespace {
void Send(const unsigned char* p, std::size_t n) {
  if (::send(kHelperSocketFd, p, n, MSG_NOSIGNAL) < 0) std::exit(9);
}
}  // namespace

int main(int argc, char** argv) {
  HelperCommand command;
  if (!ParseCommand(argc, argv, command)) return kHelperExitUsage;
  // The real helper's starting limits: the parent raises the soft ones.
  const rlimit cpu{kHeaderCpuSeconds, CpuCeilingSeconds()};
  ::setrlimit(RLIMIT_CPU, &cpu);
  char word[32] = {};
  if (::pread(kHelperFileFd, word, sizeof word - 1, 0) < 0) return kHelperExitCannotRead;
  if (std::strncmp(word, "answer-spin", 11) == 0) {
    for (volatile unsigned long i = 0;; i = i + 1) {
    }
  }
  if (std::strncmp(word, "answer-garbage", 14) == 0) {
    unsigned char junk[kAnswerSize];
    std::memset(junk, 'x', sizeof junk);
    Send(junk, sizeof junk);
    ::pause();
  }
  // A small picture said, whatever the file is, then the word to decode.
  HeaderAnswer answer;
  answer.format = PictureFormat::Png;
  answer.width = 8;
  answer.height = 6;
  answer.channels = 3;
  answer.plan.order[answer.plan.count++] = DecoderId::Soil;
  unsigned char said[kAnswerSize];
  EncodeAnswer(answer, said);
  Send(said, sizeof said);
  unsigned char request[kDecodeSize] = {};
  if (::recv(kHelperSocketFd, request, sizeof request, MSG_WAITALL) != static_cast<ssize_t>(sizeof request)) return 0;
  unsigned char message[kReportSize + 1] = {};
  DecoderReport report;
  if (std::strncmp(word, "decode-marks ", 13) == 0) {
    // "decode-marks PATH": a file at PATH says the decode was asked for;
    // then it refuses, so the load fails.
    char path[4096] = {};
    const ssize_t n = ::pread(kHelperFileFd, path, sizeof path - 1, 13);
    if (n <= 0) return kHelperExitCannotRead;
    path[std::strcspn(path, "\n")] = '\0';
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
    report.status = DecoderReport::kRefused;
    EncodeReport(report, message);
    Send(message, kReportSize);
  } else if (std::strncmp(word, "spin", 4) == 0) {
    for (volatile unsigned long i = 0;; i = i + 1) {
    }
  } else if (std::strncmp(word, "signal ", 7) == 0) {
    ::raise(std::atoi(word + 7));
  } else if (std::strncmp(word, "exit ", 5) == 0) {
    return std::atoi(word + 5);
  } else if (std::strncmp(word, "oom", 3) == 0) {
    report.status = DecoderReport::kOutOfMemory;
    EncodeReport(report, message);
    Send(message, kReportSize);
  } else if (std::strncmp(word, "long", 4) == 0) {
    report.status = DecoderReport::kRefused;
    EncodeReport(report, message);
    Send(message, kReportSize + 1);  // one byte more than a report
    ::pause();
  } else if (std::strncmp(word, "garbage", 7) == 0) {
    std::memset(message, 'x', kReportSize);
    Send(message, kReportSize);
  } else if (std::strncmp(word, "copy-fails", 10) == 0) {
    // The picture it said, at an address it does not hold, and no rows when
    // asked: alive, it stops answering mid-copy.
    report = PictureReport(reinterpret_cast<const unsigned char*>(std::uintptr_t{16}), 8, 6, 3);
    EncodeReport(report, message);
    Send(message, kReportSize);
    char ask = 0;
    if (::recv(kHelperSocketFd, &ask, 1, 0) == 1) ::shutdown(kHelperSocketFd, SHUT_RDWR);
    ::pause();
  } else if (std::strncmp(word, "larger", 6) == 0) {
    // A picture far larger than the one it said, then silence: refused at
    // once, never waited for.
    static unsigned char pixels[16];
    EncodeReport(PictureReport(pixels, 20000, 20000, 3), message);
    Send(message, kReportSize);
    ::pause();
  }
  return 0;
}
