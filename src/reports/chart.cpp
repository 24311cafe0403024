/*
 * Draws a year's loans and returns, month by month, as bars of text on the terminal or as an SVG
 * picture. Both forms scale every bar to the largest count of either kind, so loans and returns
 * can be compared directly. `drawBars` fits its lines to a width and prints them; `writeSvg` saves
 * the string that `svgOf` builds.
 */
#include "reports/chart.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "console/output.h"
#include "io/io.h"

namespace lib::reports {
namespace {

constexpr int defaultWidth = 80;
// "Jan returns " and the widest count, then the bar.
constexpr int labelWidth = 12;

// The terminal is asked first. When output goes to a pipe or a file the ioctl fails and COLUMNS is
// tried; atoi gives 0 for text that is no number, which falls through to the default.
int terminalWidth() {
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  if (const char* columns = std::getenv("COLUMNS")) {
    int given = std::atoi(columns);
    if (given > 0) return given;
  }
  return defaultWidth;
}

// Whether the locale's character set is UTF-8, as the C library chooses the
// locale: LC_ALL, then LC_CTYPE, then LANG.
bool speaksUtf8() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    // An empty variable counts as unset. The first one with a value decides alone: LC_ALL=C gives
    // false even when LANG names a UTF-8 locale.
    if (!value || !*value) continue;
    std::string locale(value);
    // The lambda takes an unsigned char because tolower is undefined for negative values other
    // than EOF.
    std::transform(locale.begin(), locale.end(), locale.begin(), [](unsigned char c) { return std::tolower(c); });
    return locale.find("utf-8") != std::string::npos || locale.find("utf8") != std::string::npos;
  }
  return false;
}

// Zero when the year has no loans or returns; callers that divide by it must allow for that.
std::uint64_t most(const MonthChart& chart) {
  return std::max(*std::max_element(chart.loans.begin(), chart.loans.end()),
                  *std::max_element(chart.returns.begin(), chart.returns.end()));
}

// The cells of a bar of `value`, `room` cells standing for `top`: a value
// above none has one cell at least.
std::uint64_t cellsOf(std::uint64_t value, std::uint64_t top, std::uint64_t room) {
  if (value == 0 || top == 0) return 0;
  // Adding half of `top` rounds to the nearest cell: 3 of 7 in 20 cells is (60 + 3) / 7 = 9. For 1
  // of 200 the division gives 0, and the max raises it to 1.
  return std::max<std::uint64_t>(1, (value * room + top / 2) / top);
}

}  // namespace

// A width of zero or less means the terminal's own.
void drawBars(const MonthChart& chart, int width) {
  if (width <= 0) width = terminalWidth();
  const std::uint64_t top = most(chart);
  const int digits = static_cast<int>(std::to_string(top).size());
  // What is left after the label, one space and the widest count: for width 80 and a top of 250,
  // 80 - 12 - 1 - 3 = 64 cells, so the longest line fills the width exactly. The floor of 1 keeps
  // bars visible on a very narrow width, where lines may run over.
  const std::uint64_t room = static_cast<std::uint64_t>(std::max(1, width - labelWidth - 1 - digits));
  const std::string_view cell = speaksUtf8() ? "\u2588" : "#";
  std::string text;
  auto bar = [&](std::string_view label, std::uint64_t value) {
    text += label;
    // No label may be longer than `labelWidth`: the subtraction is unsigned and would wrap to a
    // huge count.
    text.append(static_cast<std::size_t>(labelWidth) - label.size(), ' ');
    // Added cell by cell because the block character is several bytes long in UTF-8 but counts as
    // one cell.
    for (std::uint64_t at = cellsOf(value, top, room); at > 0; --at) text += cell;
    text += ' ';
    text += std::to_string(value);
    text += '\n';
  };
  for (std::size_t month = 0; month < 12; ++month) {
    bar(std::string(monthNames[month]) + " loans", chart.loans[month]);
    bar("    returns", chart.returns[month]);
  }
  out::text(text);
}

std::string svgOf(const MonthChart& chart) {
  // 12 groups of two bars on a plot of 600 by 240, below the title and
  // above the months' names.
  constexpr int left = 60, plotTop = 40, plotHeight = 240, group = 50, barWidth = 20;
  // At least 1, so a year without loans or returns gets bars of no height instead of a division by
  // zero.
  const std::uint64_t top = std::max<std::uint64_t>(most(chart), 1);
  std::string svg =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"700\" height=\"320\" viewBox=\"0 0 700 320\">\n"
      "<title>Loans and returns in " +
      std::to_string(chart.year) +
      "</title>\n"
      "<rect width=\"700\" height=\"320\" fill=\"white\"/>\n"
      "<text x=\"350\" y=\"24\" text-anchor=\"middle\" font-family=\"sans-serif\" font-size=\"16\">Loans and "
      "returns in " +
      std::to_string(chart.year) + "</text>\n";
  const int base = plotTop + plotHeight;
  svg += "<line x1=\"" + std::to_string(left) + "\" y1=\"" + std::to_string(base) + "\" x2=\"" +
         std::to_string(left + 12 * group) + "\" y2=\"" + std::to_string(base) + "\" stroke=\"black\"/>\n";
  svg += "<text x=\"" + std::to_string(left - 6) + "\" y=\"" + std::to_string(plotTop + 4) +
         "\" text-anchor=\"end\" font-family=\"sans-serif\" font-size=\"11\">" + std::to_string(top) + "</text>\n";
  // SVG's y grows downwards, so a bar starts at the base less its height: 5 of a top of 8 is (1200
  // + 4) / 8 = 150 pixels, from y 130 to 280. Unlike a text bar, a small count may round to no
  // height at all.
  auto rect = [&](const char* kind, const char* fill, int x, std::uint64_t value, std::string_view month) {
    // Heights in whole pixels, the tallest bar the plot's height.
    const std::uint64_t height = (value * plotHeight + top / 2) / top;
    svg += "<rect class=\"" + std::string(kind) + "\" x=\"" + std::to_string(x) + "\" y=\"" +
           std::to_string(base - static_cast<int>(height)) + "\" width=\"" + std::to_string(barWidth) + "\" height=\"" +
           std::to_string(height) + "\" fill=\"" + fill + "\"><title>" + std::string(month) + ": " +
           std::to_string(value) + " " + kind + "</title></rect>\n";
  };
  for (std::size_t month = 0; month < 12; ++month) {
    // January's bars span 64 to 84 and 84 to 104 of a group from 60 to 110. The month's name is
    // centred at 84, where the two meet.
    const int x = left + static_cast<int>(month) * group + 4;
    rect("loans", "#3465a4", x, chart.loans[month], monthNames[month]);
    rect("returns", "#f57900", x + barWidth, chart.returns[month], monthNames[month]);
    svg += "<text x=\"" + std::to_string(x + barWidth) + "\" y=\"" + std::to_string(base + 16) +
           "\" text-anchor=\"middle\" font-family=\"sans-serif\" font-size=\"11\">" + std::string(monthNames[month]) +
           "</text>\n";
  }
  // The legend repeats the fill colours of the bars above; change them together.
  svg += "<rect x=\"" + std::to_string(left) +
         "\" y=\"296\" width=\"12\" height=\"12\" fill=\"#3465a4\"/>\n<text x=\"" + std::to_string(left + 16) +
         "\" y=\"306\" font-family=\"sans-serif\" font-size=\"11\">loans</text>\n<rect x=\"" +
         std::to_string(left + 70) + "\" y=\"296\" width=\"12\" height=\"12\" fill=\"#f57900\"/>\n<text x=\"" +
         std::to_string(left + 86) + "\" y=\"306\" font-family=\"sans-serif\" font-size=\"11\">returns</text>\n";
  return svg + "</svg>\n";
}

Status writeSvg(const MonthChart& chart, const std::string& path) {
  const std::string svg = svgOf(chart);
  io::Descriptor file;
  Status status = io::createToWrite(path.c_str(), file);
  if (status.ok()) status = io::writeAll(file.get(), svg.data(), svg.size());
  // Closing counts as part of the write, since an error may first show there. Each step runs only
  // if those before it succeeded, so the first failure is the one reported.
  if (status.ok()) status = file.close();
  return status.ok() ? status : couldNot(status, "write", path);
}

}  // namespace lib::reports
