// How a report writes its rows: at the terminal as the listings are written
// (a title, a header, a rule, cells separated by " \t "), or as CSV for a
// spreadsheet (a header row, then a row per record, every text guarded as
// export guards it). A report says its cells once; the sheet knows the form.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "console/output.h"
#include "records/records.h"

namespace lib::reports {

class Sheet {
 public:
  Sheet(bool csv, std::string_view title, std::initializer_list<std::string_view> columns);

  class Line {
   public:
    explicit Line(const Sheet& sheet) : sheet_(sheet) {}
    ~Line() { row_.text(sheet_.csv_ ? std::string_view("\r\n") : std::string_view("\n")); }
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    Line& text(std::string_view text);
    Line& text(const TextField& field) { return text(field.view()); }
    Line& integer(std::int64_t value);
    Line& day(const date& d);

   private:
    void separate();
    const Sheet& sheet_;
    out::Row row_;
    bool first_ = true;
  };

  Line line() const { return Line(*this); }
  bool csv() const { return csv_; }
  // A line of the listing's own (a count, a total), never in the CSV.
  void note(std::string_view text) const;

 private:
  bool csv_;
};

}  // namespace lib::reports
