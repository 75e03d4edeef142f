#include "Helper.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>

#include "DecoderModule.h"
#include "FormatTable.h"
#include "Fallback.h"
#include "Answer.h"
#include "Limits.h"
#include "Protocol.h"
#include "Sniff.h"
#include "Source.h"
#include "Sandbox.h"

namespace {

// Zeros mapped after the file's last byte: more than the largest PNG chunk
// SOIL copies in one piece from a cut file.
constexpr std::size_t kZerosAfterFile = std::size_t{1} << 20;

// Few descriptors are ever needed: the file, the socket, the three standard ones.
constexpr rlim_t kMostOpenFiles = 16;

bool Limit(int resource, rlim_t soft, rlim_t hard) {
  const rlimit r{soft, hard};
  return ::setrlimit(resource, &r) == 0;
}

bool SendAll(const unsigned char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t k = ::send(kHelperSocketFd, p, n, MSG_NOSIGNAL);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

bool RecvAll(void* p, std::size_t n) {
  auto* b = static_cast<unsigned char*>(p);
  while (n > 0) {
    const ssize_t k = ::recv(kHelperSocketFd, b, n, 0);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    b += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

// Gives back the whole pages of pixels[released, copied): the parent has
// them. Returns how far the picture is now given back.
std::uint64_t ReleaseCopied(unsigned char* pixels, std::uint64_t bytes, std::uint64_t released, std::uint64_t copied) {
  if (copied > bytes) copied = bytes;
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(pixels) + released;
  const auto end = reinterpret_cast<std::uintptr_t>(pixels) + copied;
  const std::uintptr_t from = (start + page - 1) / page * page, to = end / page * page;
  if (to <= from) return released;
  ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
  return to - reinterpret_cast<std::uintptr_t>(pixels);
}

void NothingToPrepare() {}

// SOIL's module's header call (its DDS reading), kept for SoilInfo.
bool (*gSoilDdsInfo)(const unsigned char*, std::size_t, int&, int&, int&) = nullptr;

// SOIL's sides: its own reading of a DDS header, and for every other format
// it reads stb's header call, compiled in here.
bool SoilInfo(const unsigned char* file, std::size_t size, int& width, int& height, int& channels) {
  if (size >= 4 && std::memcmp(file, "DDS ", 4) == 0)
    return gSoilDdsInfo != nullptr && gSoilDdsInfo(file, size, width, height, channels);
  return fallback::AnswerInfo(file, size, width, height, channels);
}

// What this helper holds of each decoder of the table (DecoderAt), by the
// same index: its calls once its module is loaded (the fallback's compiled
// in), and whether it was left to a second helper.
struct HelperDecoder {
  DecoderModule calls;
  bool loaded;
  bool left;  // deferred in this helper
};
HelperDecoder gDecoders[kDecoderCount];

// The index of a decoder in the table, or DecoderCount() for none.
std::size_t IndexOf(DecoderId id) {
  std::size_t i = 0;
  while (i < DecoderCount() && DecoderAt(i).id != id) ++i;
  return i;
}

// A decoder that can run: compiled in, or its module loaded.
const HelperDecoder* Find(DecoderId id) {
  const std::size_t i = IndexOf(id);
  return i < DecoderCount() && gDecoders[i].loaded ? &gDecoders[i] : nullptr;
}

// True where this helper left the decoder to a second one.
bool LeftToSecond(DecoderId id) {
  const std::size_t i = IndexOf(id);
  return i < DecoderCount() && gDecoders[i].left;
}

// The folder this program runs from, where its modules are.
std::string OwnFolder() {
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  path[n] = '\0';
  const std::string s(path);
  const std::size_t slash = s.rfind('/');
  return slash == std::string::npos ? "." : s.substr(0, slash);
}

// A loaded decoder's own header call, for the answer.
bool HeaderCallOf(DecoderId id, const unsigned char* file, std::size_t size, int& width, int& height, int& channels) {
  const HelperDecoder* d = Find(id);
  return d != nullptr && d->calls.info != nullptr && d->calls.info(file, size, width, height, channels);
}

// Loads and prepares one decoder, before the sandbox. Global, so that a
// codec a library loads as a plugin later still finds the module's
// stand-ins (Heif.cpp) before the codecs' own. One that cannot be loaded
// is said on standard error and refuses every file it is given.
void LoadDecoder(DecoderId id, const std::string& folder, PictureFormat format, bool wholeRow) {
  const std::size_t i = IndexOf(id);
  if (i >= DecoderCount() || gDecoders[i].loaded) return;
  const DecoderRow& row = DecoderAt(i);
  HelperDecoder& d = gDecoders[i];
  if (row.deferred && !wholeRow && FormatRowOf(format).decoders[0] != id) {
    d.left = true;
    return;
  }
  if (row.module == nullptr) {
    if (id != DecoderId::Fallback) return;
    d.calls = {NothingToPrepare, fallback::AnswerInfo, fallback::Decode, nullptr};
  } else {
    const std::string path = folder + "/greydecode-" + row.module + ".so";
    const std::string symbol = std::string(GREY_DECODER_MODULE_SYMBOL) + row.module;
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    const void* entry = handle != nullptr ? ::dlsym(handle, symbol.c_str()) : nullptr;
    if (entry == nullptr) {
      const char* why = ::dlerror();
      std::fprintf(stderr, "greydecode: cannot load the %s decoder: %s\n", row.name,
                   why != nullptr ? why : path.c_str());
      return;
    }
    d.calls = *static_cast<const DecoderModule*>(entry);
    if (id == DecoderId::Soil) {
      gSoilDdsInfo = d.calls.info;
      d.calls.info = SoilInfo;
    }
    // Our own JPEG decoder answers as SOIL does, whether it reads the file or not.
    if (id == DecoderId::OwnJpeg) d.calls.info = fallback::AnswerInfo;
  }
  d.calls.prepare();
  d.loaded = true;
}

// The limits, before any byte of the file is read: no core files, no files
// written (but a sanitizer's report on the error output), few files open;
// CPU time and private memory soft at the header step's, hard at the most
// any decode is given, so that the parent can raise the soft ones for the
// decode without a privilege, and the helper, under its filter, cannot. A
// limit that cannot be set is a helper that must not decode.
bool LimitSelf() {
  bool ok = Limit(RLIMIT_CORE, 0, 0) && Limit(RLIMIT_NOFILE, kMostOpenFiles, kMostOpenFiles);
  if (!kSanitizedBuild) ok = ok && Limit(RLIMIT_FSIZE, 0, 0);
  ok = ok && Limit(RLIMIT_CPU, kHeaderCpuSeconds, CpuCeilingSeconds());
  if (!kSanitizedBuild) ok = ok && Limit(RLIMIT_DATA, kHeaderDataBytes, DataCeilingBytes());
  // Whatever the caller's spawn left open beyond the socket is closed.
  return ok && ::syscall(SYS_close_range, kHelperSocketFd + 1, ~0U, 0) == 0;
}

// Waits for the parent's word after the answer: the plan to decode with and
// the bytes it gave the shared picture, or nothing (it refused the picture,
// or went away).
bool AwaitDecode(DecoderPlan& plan, std::uint64_t& sharedBytes) {
  char ask = 0;
  unsigned char rest[kDecodeSize - 1];
  return RecvAll(&ask, 1) && ask == kRequestDecode && RecvAll(rest, sizeof rest) &&
         ParseDecode(rest, plan, sharedBytes);
}

// The parent's memory file for the picture, mapped shared and writable
// before the filter (which maps no descriptor): only an empty sealable
// memory file, which the parent alone sizes later. Its pages past the size
// it is given fault, so no decoder reaches beyond the picture. Null where
// there is none.
unsigned char* MapSharedPicture() {
  struct stat st{};
  if (::fstat(kHelperPictureFd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0 ||
      ::fcntl(kHelperPictureFd, F_GET_SEALS) < 0)
    return nullptr;
  void* p = ::mmap(nullptr, kSharedPictureSpan, PROT_READ | PROT_WRITE, MAP_SHARED, kHelperPictureFd, 0);
  return p == MAP_FAILED ? nullptr : static_cast<unsigned char*>(p);
}

// Tells the parent how far a decode into the shared picture has come, in
// steps of about kProgressBytes, so that it can write the text of those
// rows while the rest decode.
constexpr std::uint64_t kProgressBytes = std::uint64_t{256} << 10;
struct Progress {
  unsigned char* picture = nullptr;  // the shared picture, rows bottom-up
  std::uint64_t rowBytes = 0;
  int height = 0;
  int step = 1;   // rows a message
  int sent = 0;   // rows told so far
  bool ok = true;  // the socket still takes them
  std::uintptr_t keptBelow = 0;  // this process's pages of the picture from here up are given back
};

// Gives back this process's mapping of the pages that hold only the first
// `rows` rows from the top (the end of the bottom-up picture): the memory
// file keeps them for the parent, which maps the same pages, and the two
// never count them twice.
void LetGoOfRows(Progress& p, int rows) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto base = reinterpret_cast<std::uintptr_t>(p.picture);
  if (p.keptBelow == 0) p.keptBelow = (base + p.rowBytes * static_cast<std::uint64_t>(p.height)) / page * page;
  const std::uintptr_t from =
      (base + p.rowBytes * static_cast<std::uint64_t>(p.height - rows) + page - 1) / page * page;
  if (from >= p.keptBelow) return;
  ::madvise(reinterpret_cast<void*>(from), p.keptBelow - from, MADV_DONTNEED);
  p.keptBelow = from;
}

void TellRowsDone(void* ctx, int rows) {
  auto* p = static_cast<Progress*>(ctx);
  if (!p->ok || rows < p->sent + p->step || rows > p->height) return;
  LetGoOfRows(*p, rows);
  unsigned char message[kReportSize];
  EncodeProgress(static_cast<std::uint32_t>(rows), message);
  p->ok = SendAll(message, sizeof message);
  p->sent = rows;
}

}  // namespace

int RunDecoderHelper(int argc, char** argv) {
  HelperCommand command;
  if (!ParseCommand(argc, argv, command)) return kHelperExitUsage;
  // Die with the caller; if it is already gone, do nothing.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return kHelperExitCannotLimit;
  if (static_cast<long long>(::getppid()) != command.parent) return kHelperExitUsage;
  // Before the limits, which close every descriptor past the socket.
  unsigned char* const shared = MapSharedPicture();
  if (!LimitSelf()) return kHelperExitCannotLimit;

  // The whole file, mapped: only the pages a decoder reads are ever read.
  // A file cut short under the mapping raises SIGBUS here, never in the
  // parent.
  struct stat st{};
  if (::fstat(kHelperFileFd, &st) != 0 || st.st_size <= 0) return kHelperExitCannotRead;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > SIZE_MAX - kZerosAfterFile) return kHelperExitCannotRead;
  // SOIL's reader of bytes in memory copies a damaged PNG's chunks past the
  // end of its buffer: the file is mapped at the start of a region of zeros
  // longer than any chunk it can copy, so that such a read finds zeros, the
  // same on every run, and never the helper's other memory. Neither mapping
  // is writable: neither counts as the helper's private memory.
  const std::size_t bytes = static_cast<std::size_t>(size);
  void* region = ::mmap(nullptr, bytes + kZerosAfterFile, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (region == MAP_FAILED) return kHelperExitCannotRead;
  void* map = ::mmap(region, bytes, PROT_READ, MAP_PRIVATE | MAP_FIXED, kHelperFileFd, 0);
  if (map == MAP_FAILED) return kHelperExitCannotRead;
  const auto* file = static_cast<const unsigned char*>(map);
  // Whatever a decoder of this format must do before the sandbox (threads,
  // a first call that reads the system), done now; the signature alone
  // says which, as it does in the parent.
  const std::size_t head = bytes < Source::kHeadBytes ? bytes : Source::kHeadBytes;
  const PictureFormat sniffed = SniffFormat(ByteView(file, head));
  const DecoderPlan readers = DecodersReading(sniffed);
  const std::string folder = OwnFolder();
  // The fallback is compiled in, and costs nothing to hold.
  LoadDecoder(DecoderId::Fallback, folder, sniffed, command.wholeRow);
  for (std::size_t i = 0; i < readers.count; ++i) LoadDecoder(readers.order[i], folder, sniffed, command.wholeRow);
  // From here on it can only compute and answer on its socket.
  if (!EnterDecoderSandbox()) return kHelperExitCannotLimit;

  // The first step: what the picture is, from the planned decoders' own
  // header calls.
  const HeaderAnswer answer = AnswerHeader(file, bytes, HeaderCallOf);
  unsigned char said[kAnswerSize];
  EncodeAnswer(answer, said);
  if (!SendAll(said, sizeof said)) return kHelperExitDone;
  DecoderPlan plan;
  std::uint64_t sharedBytes = 0;
  if (!AwaitDecode(plan, sharedBytes)) return kHelperExitDone;
  // The shared picture is the answer's, sized by the parent: a decoder that
  // writes into a buffer it is given writes there.
  const bool inPlace = shared != nullptr && sharedBytes > 0 && answer.status == HeaderAnswer::kSized;

  // The second, under the limits the parent has raised for this picture.
  DecoderReport report;
  report.status = DecoderReport::kRefused;
  unsigned char* pixels = nullptr;
  bool outOfMemory = false;
  for (std::size_t i = 0; i < plan.count && pixels == nullptr; ++i) {
    if (LeftToSecond(plan.order[i])) {
      report = DecoderReport{};
      report.status = DecoderReport::kElsewhere;
      report.decoder = static_cast<std::uint32_t>(plan.order[i]);
      break;
    }
    const HelperDecoder* d = Find(plan.order[i]);
    if (d == nullptr) continue;
    int w = 0, h = 0, c = 0;
    errno = 0;
    if (inPlace && d->calls.decodeInto != nullptr) {
      const int width = static_cast<int>(answer.width), height = static_cast<int>(answer.height);
      const std::uint64_t row = sharedBytes / static_cast<std::uint64_t>(height);
      Progress progress;
      progress.picture = shared;
      progress.rowBytes = row;
      progress.height = height;
      progress.step = static_cast<int>(std::max<std::uint64_t>(
          {1, row > 0 ? kProgressBytes / row : 1, static_cast<std::uint64_t>(height) / 1024}));
      if (d->calls.decodeInto(file, bytes, shared, static_cast<std::size_t>(sharedBytes), width, height, c,
                              TellRowsDone, &progress)) {
        // The picture's report, of no address of ours: it is in the shared one.
        report = PictureReport(nullptr, width, height, c);
        report.status = DecoderReport::kInPlace;
        report.decoder = static_cast<std::uint32_t>(plan.order[i]);
        break;
      }
      if (errno == ENOMEM) outOfMemory = true;
      report.decoder = static_cast<std::uint32_t>(plan.order[i]);
      continue;
    }
    pixels = d->calls.decode(file, bytes, w, h, c);
    // A decoder that gives up says so only through the allocator's errno.
    if (pixels == nullptr && errno == ENOMEM) outOfMemory = true;
    report.decoder = static_cast<std::uint32_t>(plan.order[i]);
    if (pixels != nullptr) {
      const std::uint32_t decoder = report.decoder;
      report = PictureReport(pixels, w, h, c);
      report.decoder = decoder;
    }
  }
  if (report.status == DecoderReport::kInPlace) {
    // The picture is the parent's already: nothing is left to ask for, and
    // this process lets go of it before the parent reads it.
    ::munmap(shared, kSharedPictureSpan);
    unsigned char message[kReportSize];
    EncodeReport(report, message);
    SendAll(message, sizeof message);
    return kHelperExitDone;
  }
  if (pixels == nullptr && outOfMemory && report.status != DecoderReport::kElsewhere) {
    report = DecoderReport{};
    report.status = DecoderReport::kOutOfMemory;
  }
  unsigned char message[kReportSize];
  EncodeReport(report, message);
  if (!SendAll(message, sizeof message) || pixels == nullptr) return kHelperExitDone;

  // The caller reads the rows out of this process's memory, asking for the
  // pages of each batch it copied to be given back, and then ends it; it asks
  // for the rows on the socket only where reading them is not allowed.
  char ask = 0;
  std::uint64_t released = 0;
  while (RecvAll(&ask, 1)) {
    // Rows already given back cannot be sent: the parent has them, or it
    // would take zeros for them.
    if (ask == kRequestRows && (released > 0 || !SendAll(pixels, report.bytes))) break;
    unsigned char count[kReleaseSize - 1];
    if (ask != kRequestRelease || !RecvAll(count, sizeof count)) continue;
    released = ReleaseCopied(pixels, report.bytes, released, ParseRelease(count));
  }
  return kHelperExitDone;
}
