// A stand-in for the decoder helper, built with the tests only: it ends the
// way the first word of its file says, so that each ending can be seen to
// reach the loading path's reason.
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "Protocol.h"

namespace {
void Send(const unsigned char* p, std::size_t n) {
  if (::send(kHelperSocketFd, p, n, MSG_NOSIGNAL) < 0) std::exit(9);
}
}  // namespace

int main(int argc, char** argv) {
  HelperCommand command;
  if (!ParseCommand(argc, argv, command)) return kHelperExitUsage;
  const rlimit cpu{command.cpuSeconds, command.cpuSeconds + 1};
  ::setrlimit(RLIMIT_CPU, &cpu);
  char word[32] = {};
  if (::pread(kHelperFileFd, word, sizeof word - 1, 0) < 0) return kHelperExitCannotRead;
  unsigned char message[kReportSize + 1] = {};
  DecoderReport report;
  if (std::strncmp(word, "spin", 4) == 0) {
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
  }
  return 0;
}
