// Checks that window screenshots show the picture they claim to show:
//   shot_check SAMPLE.png colour|grey SHOT.png [colour|grey SHOT.png ...]
// A shot is the sample stretched over a window. It must not be one flat
// colour; a grey shot must be grey in every pixel, a colour one must hold
// colour; and over a grid of cells laid on both, each cell's mean colour must
// be close to the same cell of the sample (for a grey shot: of the sample's
// grey levels), and so must the mean colour of the whole shot: a black,
// blue, blank, flipped or half-drawn window is none of these. Prints one line per shot; exit status 1 when any fails.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include "Fixtures.h"

namespace {

struct Rgb {
  int w = 0, h = 0;
  std::vector<unsigned char> px;  // top row first, 3 bytes a pixel
  const unsigned char* At(int x, int y) const { return &px[(static_cast<std::size_t>(y) * w + x) * 3]; }
};

bool Load(const std::string& path, Rgb& out) {
  int n = 0;
  unsigned char* data = stbi_load(path.c_str(), &out.w, &out.h, &n, 3);
  if (data == nullptr) return false;
  out.px.assign(data, data + static_cast<std::size_t>(out.w) * out.h * 3);
  stbi_image_free(data);
  return true;
}

// Columns and rows of the grid; the sample's 320 x 240 splits into 40-pixel
// cells that follow its bands.
constexpr int kCols = 8, kRows = 6;
// Largest difference of a cell's mean channel from the sample's (0..255): a
// fractional stretch repeats some rows and columns of single-pixel detail
// more than others, which moves a cell's mean by up to about 12 levels; a
// wrong picture is off by a hundred or more. The mean over the whole shot
// must be closer still.
constexpr double kCellTolerance = 20.0;
constexpr double kMeanTolerance = 4.0;

struct Means {
  double c[kRows][kCols][3] = {};
};

Means CellMeans(const Rgb& img, bool grey) {
  Means m;
  for (int r = 0; r < kRows; ++r)
    for (int k = 0; k < kCols; ++k) {
      const int x0 = k * img.w / kCols, x1 = (k + 1) * img.w / kCols;
      const int y0 = r * img.h / kRows, y1 = (r + 1) * img.h / kRows;
      double sum[3] = {0, 0, 0};
      for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
          const unsigned char* p = img.At(x, y);
          if (grey) {
            const int g = greytest::GreyOf(p[0], p[1], p[2]);
            for (double& s : sum) s += g;
          } else {
            for (int i = 0; i < 3; ++i) sum[i] += p[i];
          }
        }
      const double n = static_cast<double>(x1 - x0) * (y1 - y0);
      for (int i = 0; i < 3; ++i) m.c[r][k][i] = n > 0 ? sum[i] / n : 0;
    }
  return m;
}

std::string Check(const Rgb& sample, const std::string& kind, const Rgb& shot, double& worst) {
  if (shot.w < kCols || shot.h < kRows) return "too small";
  std::set<unsigned> colours;
  std::size_t nonGrey = 0;
  for (int y = 0; y < shot.h; ++y)
    for (int x = 0; x < shot.w; ++x) {
      const unsigned char* p = shot.At(x, y);
      colours.insert((static_cast<unsigned>(p[0]) << 16) | (static_cast<unsigned>(p[1]) << 8) | p[2]);
      nonGrey += p[0] != p[1] || p[1] != p[2];
    }
  if (colours.size() < 16) return "nearly one flat colour (" + std::to_string(colours.size()) + " colours)";
  const bool grey = kind == "grey";
  if (grey && nonGrey > 0) return std::to_string(nonGrey) + " pixels are not grey";
  if (!grey && nonGrey < static_cast<std::size_t>(shot.w) * shot.h / 10) return "hardly any colour";
  const Means want = CellMeans(sample, grey), got = CellMeans(shot, false);
  worst = 0;
  int wr = 0, wk = 0;
  for (int r = 0; r < kRows; ++r)
    for (int k = 0; k < kCols; ++k)
      for (int i = 0; i < 3; ++i) {
        const double d = std::fabs(want.c[r][k][i] - got.c[r][k][i]);
        if (d > worst) worst = d, wr = r, wk = k;
      }
  char buf[160];
  for (int i = 0; i < 3; ++i) {
    double a = 0, b = 0;
    for (int r = 0; r < kRows; ++r)
      for (int k = 0; k < kCols; ++k) a += want.c[r][k][i], b += got.c[r][k][i];
    const double d = std::fabs(a - b) / (kRows * kCols);
    if (d > kMeanTolerance) {
      std::snprintf(buf, sizeof buf, "mean %s differs from the sample's by %.1f levels (at most %.0f)",
                    i == 0 ? "red" : i == 1 ? "green" : "blue", d, kMeanTolerance);
      return buf;
    }
  }
  if (worst > kCellTolerance) {
    std::snprintf(buf, sizeof buf, "cell (column %d, row %d) differs from the sample by %.1f levels (at most %.0f)", wk,
                  wr, worst, kCellTolerance);
    return buf;
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc % 2 != 0) {
    std::fprintf(stderr, "usage: shot_check SAMPLE.png colour|grey SHOT.png [colour|grey SHOT.png ...]\n");
    return 2;
  }
  Rgb sample;
  if (!Load(argv[1], sample)) {
    std::fprintf(stderr, "shot_check: cannot read the sample %s\n", argv[1]);
    return 2;
  }
  int failed = 0;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string kind = argv[i], path = argv[i + 1];
    if (kind != "colour" && kind != "grey") {
      std::fprintf(stderr, "shot_check: kind must be colour or grey, not %s\n", kind.c_str());
      return 2;
    }
    Rgb shot;
    double worst = 0;
    const std::string why = Load(path, shot) ? Check(sample, kind, shot, worst) : "cannot be read as a picture";
    if (why.empty()) {
      std::printf("ok    %s: the sample, %s, %d x %d, cell means within %.1f levels\n", path.c_str(), kind.c_str(),
                  shot.w, shot.h, worst);
    } else {
      std::printf("FAIL  %s (%s): %s\n", path.c_str(), kind.c_str(), why.c_str());
      ++failed;
    }
  }
  return failed == 0 ? 0 : 1;
}
