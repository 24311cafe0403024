// The chart of loans and returns per month: bars drawn in the terminal,
// scaled to its width, and the same chart as an SVG picture.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "io/status.h"

namespace lib::reports {

inline constexpr std::array<std::string_view, 12> monthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct MonthChart {
  std::int32_t year;
  std::array<std::uint64_t, 12> loans, returns;
};

// Two bars a month, each line at most `width` columns (0: the terminal's
// width, else COLUMNS, else 80), of block characters when the locale is
// UTF-8 and of '#' otherwise.
void drawBars(const MonthChart& chart, int width);

// The chart as an SVG picture, written to `path` (made or replaced).
Status writeSvg(const MonthChart& chart, const std::string& path);

// The SVG picture's text.
std::string svgOf(const MonthChart& chart);

}  // namespace lib::reports
