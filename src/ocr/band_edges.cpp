#include "ocr/band_edges.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <numeric>

namespace autotallix {

namespace {

// A band is never lower than this: the engine's set-up on each band must pay.
constexpr double kLowestBandInches = 1.0;
// Marks no larger than this both across and down are specks: a letter's dot is larger.
constexpr double kSpeckInches = 0.01;
// A clear gap is at least this high: the space between paragraphs, around a heading.
constexpr double kGapInches = 0.08;
// The heights of letters, as the work of a band counts them.
constexpr double kLowestLetterInches = 1.0 / 30;
constexpr double kHighestLetterInches = 0.5;
// Lines of letters whose rows touch run on for no more than this.
constexpr double kHighestLinesInches = 1.0;
// The lines near a gap, looked at for the gutters of columns, and the narrowest gutter: wider
// than the spaces between words.
constexpr double kLinesNearInches = 0.33;
constexpr double kGutterInches = 0.125;

// A connected piece of ink: its box, rows and columns both included.
struct Mark {
  int left = 0, top = 0, right = 0, bottom = 0;
};

// Dark is darker than halfway between the page's paper and its ink, so that a grey page of
// low contrast has ink too. Each sample is the lightest of two by two pixels: a speck of a
// pixel is paper there, and would otherwise pass for the ink.
int inkThreshold(const Raster& raster) {
  std::array<std::size_t, 256> counts{};
  for (int y = 0; y + 1 < raster.height; y += 4) {
    const std::uint8_t* row = raster.pixels.data() + static_cast<std::size_t>(y) * raster.bytesPerLine;
    const std::uint8_t* below = row + raster.bytesPerLine;
    for (int x = 0; x + 1 < raster.width; x += 4) {
      ++counts[std::max({row[x], row[x + 1], below[x], below[x + 1]})];
    }
  }
  std::size_t total = 0;
  for (std::size_t n : counts) total += n;
  const auto percentile = [&](double share) {
    std::size_t seen = 0;
    for (int v = 0; v < 256; ++v) {
      if ((seen += counts[v]) > share * static_cast<double>(total)) return v;
    }
    return 255;
  };
  return (percentile(0.005) + percentile(0.9)) / 2;
}

// A row's runs of dark pixels, [begin, end).
struct Run {
  int begin = 0, end = 0;
  int mark = 0;  // its mark's number in the row's marks at work
};

void darkRuns(const Raster& raster, int y, int threshold, std::vector<Run>& runs) {
  runs.clear();
  const std::uint8_t* row = raster.pixels.data() + static_cast<std::size_t>(y) * raster.bytesPerLine;
  const int width = raster.width;
  if (raster.bytesPerPixel == 0) {
    // One bit a pixel, 1 white: whole white bytes are passed over at once.
    int x = 0;
    while (x < width) {
      if ((x & 7) == 0 && row[x >> 3] == 0xFF) {
        x += 8;
        continue;
      }
      if ((row[x >> 3] >> (7 - (x & 7))) & 1) {
        ++x;
        continue;
      }
      const int begin = x;
      while (x < width && !((row[x >> 3] >> (7 - (x & 7))) & 1)) {
        if ((x & 7) == 0 && x + 8 <= width && row[x >> 3] == 0) {
          x += 8;
        } else {
          ++x;
        }
      }
      runs.push_back(Run{begin, std::min(x, width), 0});
    }
  } else {
    for (int x = 0; x < width;) {
      if (row[x] >= threshold) {
        ++x;
        continue;
      }
      const int begin = x;
      while (x < width && row[x] < threshold) ++x;
      runs.push_back(Run{begin, x, 0});
    }
  }
}

// The page's marks larger than `speck` pixels both across and down, found row by row (eight
// neighbours connect): only the marks that reach the row in work are held, so the memory
// follows the widest row, not the page.
std::vector<Mark> marksOf(const Raster& raster, int speck) {
  const int threshold = raster.bytesPerPixel == 0 ? 0 : inkThreshold(raster);
  std::vector<Mark> found, open, next;
  std::vector<Run> above, runs;
  std::vector<int> parent, renumbered;
  const auto root = [&](int m) {
    while (parent[m] != m) m = parent[m] = parent[parent[m]];
    return m;
  };
  const auto finish = [&](const Mark& mark) {
    if (mark.right - mark.left + 1 > speck || mark.bottom - mark.top + 1 > speck) found.push_back(mark);
  };
  for (int y = 0; y <= raster.height; ++y) {
    if (y < raster.height) {
      darkRuns(raster, y, threshold, runs);
    } else {
      runs.clear();
    }
    // The marks of the row above, then any this row starts; a run touching several joins them.
    parent.resize(open.size());
    std::iota(parent.begin(), parent.end(), 0);
    std::size_t first = 0;
    for (Run& run : runs) {
      while (first < above.size() && above[first].end < run.begin) ++first;
      int mark = -1;
      for (std::size_t a = first; a < above.size() && above[a].begin <= run.end; ++a) {
        const int other = root(above[a].mark);
        if (mark < 0) {
          mark = other;
        } else if (other != mark) {
          Mark& into = open[static_cast<std::size_t>(mark)];
          const Mark& from = open[static_cast<std::size_t>(other)];
          into.left = std::min(into.left, from.left);
          into.right = std::max(into.right, from.right);
          into.top = std::min(into.top, from.top);
          into.bottom = std::max(into.bottom, from.bottom);
          parent[static_cast<std::size_t>(other)] = mark;
        }
      }
      if (mark < 0) {
        mark = static_cast<int>(open.size());
        open.push_back(Mark{run.begin, y, run.end - 1, y});
        parent.push_back(mark);
      }
      run.mark = mark;
    }
    // Each run's ink goes to its mark; a mark of the row above that no run reaches is whole, and
    // the others go on, numbered anew for the next row.
    for (Run& run : runs) {
      run.mark = root(run.mark);
      Mark& m = open[static_cast<std::size_t>(run.mark)];
      m.left = std::min(m.left, run.begin);
      m.right = std::max(m.right, run.end - 1);
      m.bottom = y;
    }
    renumbered.assign(open.size(), -1);
    next.clear();
    for (Run& run : runs) {
      int& number = renumbered[static_cast<std::size_t>(run.mark)];
      if (number < 0) {
        number = static_cast<int>(next.size());
        next.push_back(open[static_cast<std::size_t>(run.mark)]);
      }
      run.mark = number;
    }
    for (std::size_t m = 0; m < open.size(); ++m) {
      if (parent[m] == static_cast<int>(m) && renumbered[m] < 0) finish(open[m]);
    }
    std::swap(open, next);
    std::swap(above, runs);
  }
  return found;
}

// A clear gap: rows [top, bottom) that no mark crosses, with marks above and below.
struct Gap {
  int top = 0, bottom = 0;
  int middle() const { return top + (bottom - top) / 2; }
};

// The stretches [start, end) where the running sum of `delta` (a count of marks opened and
// closed at each place) is zero, with marks before and after them, at least `atLeast` long.
std::vector<std::pair<int, int>> uncovered(const std::vector<int>& delta, int length, int atLeast) {
  std::vector<std::pair<int, int>> found;
  int covered = 0, start = -1;
  bool markBefore = false;
  for (int at = 0; at < length; ++at) {
    covered += delta[static_cast<std::size_t>(at)];
    if (covered == 0) {
      if (start < 0) start = at;
      continue;
    }
    if (start >= 0 && markBefore && at - start >= atLeast) found.emplace_back(start, at);
    start = -1;
    markBefore = true;
  }
  return found;
}

std::vector<Gap> clearGaps(const std::vector<Mark>& marks, int height, int atLeast) {
  std::vector<int> crossing(static_cast<std::size_t>(height) + 1, 0);
  for (const Mark& mark : marks) {
    ++crossing[static_cast<std::size_t>(mark.top)];
    --crossing[static_cast<std::size_t>(mark.bottom) + 1];
  }
  std::vector<Gap> gaps;
  for (const auto& [top, bottom] : uncovered(crossing, height, atLeast)) gaps.push_back(Gap{top, bottom});
  return gaps;
}

// The columns [left, right) of a stretch of rows that no mark reaches, between marks on both
// sides, at least `wide` columns wide: the gutters of columns and of a table's cells.
std::vector<std::pair<int, int>> gutters(const std::vector<Mark>& marks, int top, int bottom, int width, int wide) {
  std::vector<int> cover(static_cast<std::size_t>(width) + 1, 0);
  for (const Mark& mark : marks) {
    if (mark.bottom < top || mark.top >= bottom) continue;
    ++cover[static_cast<std::size_t>(mark.left)];
    --cover[static_cast<std::size_t>(mark.right) + 1];
  }
  return uncovered(cover, width, wide);
}

// Whether text goes on in columns across the gap: the lines just above it and just below have
// a gutter at the same place.
bool columnsGoOn(const std::vector<Mark>& marks, const Gap& gap, int height, int width, int reach, int wide) {
  const auto above = gutters(marks, std::max(0, gap.top - reach), gap.top, width, wide);
  const auto below = gutters(marks, gap.bottom, std::min(height, gap.bottom + reach), width, wide);
  for (const auto& [left, right] : above) {
    for (const auto& [belowLeft, belowRight] : below) {
      if (std::min(right, belowRight) - std::max(left, belowLeft) >= wide / 2) return true;
    }
  }
  return false;
}

// The work of the rows above each row. The engine's time goes into lines of text, as long as
// they are wide: a letter's work is its width, spread over its rows. A mark lower than a small
// letter (a rule) or higher than a large one (a photograph, a table's frame) is passed over
// quickly, and so are letter-sized marks that do not stand in lines (a photograph's halftone
// dots): those where the rows that letters cross run on, in their strip of the page an inch
// wide, for longer than a few lines do.
std::vector<double> workAbove(const std::vector<Mark>& marks, int height, int width, double dpi) {
  const int lowestLetter = std::max(2, static_cast<int>(dpi * kLowestLetterInches));
  const int highestLetter = static_cast<int>(dpi * kHighestLetterInches);
  const int highestLines = static_cast<int>(dpi * kHighestLinesInches);
  const int strip = std::max(1, static_cast<int>(dpi));
  const std::size_t strips = static_cast<std::size_t>(width / strip) + 1;
  const std::size_t rows = static_cast<std::size_t>(height) + 1;
  const auto isLetter = [&](const Mark& mark) {
    const int high = mark.bottom - mark.top + 1;
    return high >= lowestLetter && high <= highestLetter;
  };
  const auto stripOf = [&](const Mark& mark) { return static_cast<std::size_t>((mark.left + mark.right) / 2 / strip); };
  // Per strip, the rows letters cross; then the height of each run of such rows, at its rows.
  std::vector<int> runs(strips * rows, 0);
  for (const Mark& mark : marks) {
    if (!isLetter(mark)) continue;
    int* crossing = runs.data() + stripOf(mark) * rows;
    ++crossing[mark.top];
    --crossing[mark.bottom + 1];
  }
  for (std::size_t s = 0; s < strips; ++s) {
    int* run = runs.data() + s * rows;
    int crossed = 0;
    for (int y = 0, start = 0; y <= height; ++y) {
      crossed += y < height ? run[y] : 0;
      const bool ink = y < height && crossed > 0;
      run[y] = ink ? 1 : 0;
      if (!ink) {
        for (int k = start; k < y; ++k) run[k] = y - start;
        start = y + 1;
      }
    }
  }
  std::vector<double> change(rows, 0);
  for (const Mark& mark : marks) {
    if (!isLetter(mark) || runs[stripOf(mark) * rows + static_cast<std::size_t>(mark.top)] > highestLines) continue;
    const double perRow = static_cast<double>(mark.right - mark.left + 1) / (mark.bottom - mark.top + 1);
    change[static_cast<std::size_t>(mark.top)] += perRow;
    change[static_cast<std::size_t>(mark.bottom) + 1] -= perRow;
  }
  std::vector<double> work(rows, 0);
  double row = 0;
  for (std::size_t y = 0; y + 1 < rows; ++y) {
    row += change[y];
    work[y + 1] = work[y] + row;
  }
  return work;
}

// The rows where the bands meet: of the candidate rows, at most `cuts`, each band at least
// `lowest` rows, that leave the band of most work the least; of those that do about as well,
// the fewest. `work[y]` is the work of the rows above row y.
std::vector<int> balancedCuts(const std::vector<int>& candidates, const std::vector<double>& work, int height,
                              int cuts, int lowest) {
  std::vector<int> at{0};
  at.insert(at.end(), candidates.begin(), candidates.end());
  at.push_back(height);
  const std::size_t points = at.size();
  const auto between = [&](std::size_t i, std::size_t j) {
    return work[static_cast<std::size_t>(at[j])] - work[static_cast<std::size_t>(at[i])];
  };
  constexpr double kNone = std::numeric_limits<double>::infinity();
  // most[k][j]: the least work of the heaviest band when rows 0 to at[j] are cut into k + 1
  // bands; from[k][j]: where the last of them starts.
  std::vector<std::vector<double>> most(static_cast<std::size_t>(cuts) + 1, std::vector<double>(points, kNone));
  std::vector<std::vector<std::size_t>> from(most.size(), std::vector<std::size_t>(points, 0));
  for (std::size_t j = 1; j < points; ++j) {
    if (at[j] - at[0] >= lowest) most[0][j] = between(0, j);
  }
  for (std::size_t k = 1; k < most.size(); ++k) {
    for (std::size_t j = 1; j < points; ++j) {
      for (std::size_t i = 1; i < j; ++i) {
        if (most[k - 1][i] == kNone || at[j] - at[i] < lowest) continue;
        const double heaviest = std::max(most[k - 1][i], between(i, j));
        if (heaviest < most[k][j]) {
          most[k][j] = heaviest;
          from[k][j] = i;
        }
      }
    }
  }
  const std::size_t last = points - 1;
  double least = kNone;
  for (const auto& row : most) least = std::min(least, row[last]);
  // A band more costs an engine's set-up: made only where it shortens the heaviest band by
  // more than a few hundredths of the page's work.
  const double slack = 0.03 * work.back();
  std::size_t k = 0;
  while (k + 1 < most.size() && most[k][last] > least + slack) ++k;
  std::vector<int> chosen;
  for (std::size_t j = last; k > 0; --k) {
    j = from[k][j];
    chosen.push_back(at[j]);
  }
  std::reverse(chosen.begin(), chosen.end());
  return chosen;
}

}  // namespace

std::vector<int> bandEdges(const Raster& raster, int bands) {
  bands = std::max(1, bands);
  const double dpi = raster.dpi > 0 ? raster.dpi : 300;
  const int lowest = std::max(1, static_cast<int>(kLowestBandInches * dpi));
  const int cuts = std::clamp(raster.height / lowest, 1, bands) - 1;
  std::vector<int> edges{0};
  if (cuts > 0 && raster.width > 0) {
    const std::vector<Mark> marks = marksOf(raster, std::max(1, static_cast<int>(dpi * kSpeckInches)));
    const std::vector<double> work = workAbove(marks, raster.height, raster.width, dpi);
    const int reach = std::max(1, static_cast<int>(dpi * kLinesNearInches));
    const int wide = std::max(2, static_cast<int>(dpi * kGutterInches));
    std::vector<int> candidates;
    for (const Gap& gap : clearGaps(marks, raster.height, std::max(2, static_cast<int>(dpi * kGapInches)))) {
      if (!columnsGoOn(marks, gap, raster.height, raster.width, reach, wide)) candidates.push_back(gap.middle());
    }
    const std::vector<int> chosen = balancedCuts(candidates, work, raster.height, cuts, lowest);
    edges.insert(edges.end(), chosen.begin(), chosen.end());
  }
  while (static_cast<int>(edges.size()) <= bands) edges.push_back(raster.height);
  return edges;
}

}  // namespace autotallix
