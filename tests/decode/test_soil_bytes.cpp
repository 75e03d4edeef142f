// The helper hands SOIL the file's bytes (its sandbox lets nothing open a
// file); SOIL's own reading of the file by name must give the same result on
// every file the tests know that the header check lets through to SOIL:
// ordinary pictures, the fallback's variants, the routing table's files, the
// bad files and every crash kept. Each reading runs in a child of its own,
// under an alarm, so that a crash or a loop is an outcome to compare too.
#include <SOIL/SOIL.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "BadFiles.h"
#include "Header.h"
#include "Route.h"
#include "Sniff.h"
#include "Fixtures.h"
#include "Variants.h"
#include "XSession.h"

namespace greytest {
namespace {

constexpr unsigned kAlarmSeconds = 3;

// One reading started in a child: it writes the picture's size and a hash
// of its samples to `fd`.
struct Reading {
  pid_t pid = -1;
  int fd = -1;
};

Reading Start(const std::string& path, bool fromBytes) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    ::alarm(kAlarmSeconds);
    int w = 0, h = 0, c = 0;
    unsigned char* p = nullptr;
    if (fromBytes) {
      // Zeros after the file, as the helper maps it: SOIL's reader of
      // bytes copies a damaged PNG's chunks past the end of its buffer.
      const std::string file = ReadFile(path);
      const std::string bytes = file + std::string(std::size_t{1} << 20, '\0');
      p = SOIL_load_image_from_memory(reinterpret_cast<const unsigned char*>(bytes.data()),
                                      static_cast<int>(file.size()), &w, &h, &c, SOIL_LOAD_AUTO);
    } else {
      p = SOIL_load_image(path.c_str(), &w, &h, &c, SOIL_LOAD_AUTO);
    }
    char line[96];
    if (p == nullptr) {
      std::snprintf(line, sizeof line, "refused");
    } else {
      std::uint64_t hash = 1469598103934665603ull;
      const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * static_cast<std::size_t>(c);
      for (std::size_t i = 0; i < n; ++i) hash = (hash ^ p[i]) * 1099511628211ull;
      std::snprintf(line, sizeof line, "%d x %d x %d, %016llx", w, h, c, static_cast<unsigned long long>(hash));
    }
    const ssize_t k = ::write(fds[1], line, std::char_traits<char>::length(line));
    ::_exit(k > 0 ? 0 : 1);
  }
  ::close(fds[1]);
  return {pid, fds[0]};
}

// What the reading gave, or how its child ended.
std::string Outcome(const Reading& r) {
  if (r.pid < 0) return "not started";
  std::string said;
  char buf[128];
  for (ssize_t k; (k = ::read(r.fd, buf, sizeof buf)) > 0;) said.append(buf, static_cast<std::size_t>(k));
  ::close(r.fd);
  int status = 0;
  ::waitpid(r.pid, &status, 0);
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return said;
}

// True when greyscribe's header check lets the file through and its plan
// names SOIL, exactly as the loading path decides it.
bool ReachesSoil(const std::string& path) {
  const std::string bytes = ReadFile(path);
  const Source file(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  const PictureFormat format = SniffFormat(file.Head());
  const PictureHeader header = ReadHeader(format, file);
  if (bytes.empty() || header.damaged || (format == PictureFormat::Dds && DdsHeaderRefused(file))) return false;
  std::uint64_t claim = 0;
  const HeaderVerdict verdict = CheckHeader(header, claim);
  if (verdict == HeaderVerdict::Refused || (verdict == HeaderVerdict::Fits && FileTooShort(file, header))) return false;
  const DecoderPlan plan = PlanDecoders(format, file);
  for (std::size_t i = 0; i < plan.count; ++i)
    if (plan.order[i] == DecoderId::Soil) return true;
  return false;
}

std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> files;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') files.push_back(dir + "/" + e->d_name);
    ::closedir(d);
  }
  return files;
}

TEST(SoilFromBytes, ReadsEveryKnownFileAsItReadsTheFileByName) {
  const std::string dir = TempDir();
  std::vector<std::string> files;
  const Picture rgb = Pattern(13, 7, 3), rgba = Pattern(9, 5, 4);
  for (const auto& [name, ok] :
       {std::pair<std::string, bool>{"rgb.png", WritePng(dir + "/rgb.png", rgb)},
        {"rgba.png", WritePng(dir + "/rgba.png", rgba)}, {"rgb.bmp", WriteBmp(dir + "/rgb.bmp", rgb)},
        {"rgb.tga", WriteTga(dir + "/rgb.tga", rgb)}, {"rle.tga", WriteTga(dir + "/rle.tga", rgba, true)},
        {"rgb.jpg", WriteJpg(dir + "/rgb.jpg", Pattern(40, 24, 3))}}) {
    ASSERT_TRUE(ok) << name;
    files.push_back(dir + "/" + name);
  }
  for (const Variant& v : FallbackVariants()) {
    files.push_back(dir + "/variant-" + v.name);
    ASSERT_TRUE(WriteFile(files.back(), v.bytes));
  }
  for (const BadFile& f : BadFiles()) {
    files.push_back(dir + "/bad-" + f.name);
    ASSERT_TRUE(WriteFile(files.back(), f.bytes));
  }
  for (const std::string& f : FilesIn(std::string(GREY_DECODE_FILES) + "/regressions")) files.push_back(f);
  for (const std::string& f : FilesIn(std::string(GREY_ROUTE_FILES))) files.push_back(f);
  ASSERT_GT(files.size(), 60u);
  std::size_t compared = 0;
  for (const std::string& f : files) {
    if (!ReachesSoil(f)) continue;
    ++compared;
    const Reading bytes = Start(f, true), byName = Start(f, false);  // side by side
    EXPECT_EQ(Outcome(bytes), Outcome(byName)) << f;
  }
  EXPECT_GT(compared, 30u);
}

}  // namespace
}  // namespace greytest
