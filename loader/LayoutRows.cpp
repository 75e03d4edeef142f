#include "LayoutRows.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <vector>

#include "Fields.h"
#include "Workers.h"

namespace {

// A thread's share of the work: rows [y0, y1), and of each the fields
// [x0, x1) (all of them, unless one row is wider than a unit).
struct Unit {
  int y0, y1;
  long long x0, x1;
};

class Rows {
 public:
  explicit Rows(const LayoutPlan& plan)
      : plan_(plan), rowBytes_(LayoutRowBytes(plan.width)), firstBad_(plan.height) {
    const auto w = static_cast<std::size_t>(plan.width);
    const std::size_t unit = std::max<std::size_t>(plan.unitFields, 1);
    if (w <= unit) {
      rowsPerUnit_ = static_cast<long long>(unit / w);
      units_ = (plan.height + rowsPerUnit_ - 1) / rowsPerUnit_;
    } else {
      piecesPerRow_ = static_cast<long long>((w + unit - 1) / unit);
      units_ = static_cast<long long>(plan.height) * piecesPerRow_;
    }
    piece_ = static_cast<long long>(unit);
  }

  int Read() {
    if (units_ == 0) return 0;
    // The first unit alone: a text that is not in the layout costs one read
    // and no thread.
    next_ = 1;
    {
      std::vector<unsigned char> buffer;
      Take(0, buffer);
    }
    if (firstBad_.load() < plan_.height || units_ == 1) return firstBad_.load();
    RunWorkers(static_cast<unsigned>(std::min<long long>(plan_.threads, units_)), [this] { Work(); });
    return firstBad_.load();
  }

 private:
  Unit UnitAt(long long u) const {
    if (piecesPerRow_ == 0) {
      const long long y0 = u * rowsPerUnit_;
      return {static_cast<int>(y0), static_cast<int>(std::min<long long>(plan_.height, y0 + rowsPerUnit_)), 0,
              plan_.width};
    }
    const long long x0 = (u % piecesPerRow_) * piece_;
    return {static_cast<int>(u / piecesPerRow_), static_cast<int>(u / piecesPerRow_) + 1, x0,
            std::min<long long>(plan_.width, x0 + piece_)};
  }

  void Work() {
    std::vector<unsigned char> buffer;
    for (;;) {
      const long long u = next_.fetch_add(1);
      if (u >= units_) return;
      // Units are handed out top to bottom: once one starts below a row out
      // of the layout, so does every later one.
      if (UnitAt(u).y0 >= firstBad_.load()) return;
      Take(u, buffer);
    }
  }

  void Take(long long u, std::vector<unsigned char>& buffer) {
    const int bad = Place(UnitAt(u), buffer);
    if (bad < 0) return;
    int seen = firstBad_.load();
    while (bad < seen && !firstBad_.compare_exchange_weak(seen, bad)) {
    }
  }

  // Reads and places one unit; the first row in it that is out of the
  // layout, or -1.
  int Place(const Unit& unit, std::vector<unsigned char>& buffer) {
    // From the row's whitespace (or the unit's first field), through the
    // byte after the last field.
    const bool whole = unit.x0 == 0;
    const long long first = whole ? 0 : 1 + 4 * unit.x0;
    const long long length = static_cast<long long>(unit.y1 - unit.y0 - 1) * rowBytes_ + 1 + 4 * unit.x1 + 1 - first;
    // Four fields are tested on seventeen bytes: zeros past the end keep
    // every test inside the buffer, and read as neither space nor digit.
    if (buffer.size() < static_cast<std::size_t>(length) + 16) buffer.resize(static_cast<std::size_t>(length) + 16);
    const off_t at = plan_.start + static_cast<off_t>(unit.y0) * rowBytes_ + first;
    // A short read leaves zeros, which no row in the layout holds (except as
    // the byte after the last field, where the end of the file is): the
    // general reader meets the same end itself.
    long long got = 0;
    while (got < length) {
      const ssize_t n = ::pread(plan_.fd, buffer.data() + got, static_cast<std::size_t>(length - got), at + got);
      if (n < 0 && errno == EINTR) continue;
      // A failed read is not the end of the file, which the zeros would
      // stand for after the last field: the general reader meets the error.
      if (n < 0) return unit.y0;
      if (n == 0) break;
      got += n;
    }
    std::fill(buffer.begin() + got, buffer.begin() + length + 16, 0);
    const auto w = static_cast<std::size_t>(plan_.width);
    for (int y = unit.y0; y < unit.y1; ++y) {
      const unsigned char* p = buffer.data() + static_cast<std::size_t>(y - unit.y0) * rowBytes_;
      if (whole) {
        if (!IsSpace(*p)) return y;
        ++p;
      }
      unsigned char* out =
          plan_.pixels + (static_cast<std::size_t>(plan_.height - 1 - y) * w + static_cast<std::size_t>(unit.x0)) * 3;
      if (!Fields(p, static_cast<std::size_t>(unit.x1 - unit.x0), out)) return y;
    }
    return -1;
  }

  static bool IsSpace(unsigned char c) { return c == ' ' || static_cast<unsigned char>(c - '\t') <= '\r' - '\t'; }

  // n fields from p into n grey pixels; false at the first that is not one.
  static bool Fields(const unsigned char* p, std::size_t n, unsigned char* out) {
    while (n > 0) {
      int four[4];
      if (n >= 4 && fields::Four(p, four)) {
        for (int v : four) {
          out[0] = out[1] = out[2] = static_cast<unsigned char>(v & 0xFF);
          out += 3;
        }
        p += 16;
        n -= 4;
        continue;
      }
      unsigned v = 0;
      if (!fields::One(p, v)) return false;
      out[0] = out[1] = out[2] = static_cast<unsigned char>(v & 0xFF);
      out += 3;
      p += 4;
      --n;
    }
    return true;
  }

  const LayoutPlan& plan_;
  const long long rowBytes_;
  long long rowsPerUnit_ = 0;
  long long piecesPerRow_ = 0;  // non-zero when a row is wider than a unit
  long long piece_ = 0;
  long long units_ = 0;
  std::atomic<long long> next_{0};
  std::atomic<int> firstBad_;
};

}  // namespace

int ReadLayoutRows(const LayoutPlan& plan) {
  if (plan.width < 1 || plan.height < 1 || plan.pixels == nullptr) return 0;
  return Rows(plan).Read();
}
