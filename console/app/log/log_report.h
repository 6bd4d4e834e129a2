// The two printed reports, laid out as pages of text lines: the full list (time order, a site
// or time equal to the line above printed blank, both remembered afresh on every page) and the
// grouped report (one group per page or more, the group's value on a line of its own).
#pragma once

#include <array>
#include <string>
#include <vector>

#include "console/app/log/log_dataset.h"

namespace ivl {

enum class ReportFormat : uint8_t { FullList = 0, Grouped = 1 };

struct TReportLine {
  bool GroupHeader = false;          // Cells[0] holds the group's value
  std::array<std::string, 5> Cells;  // left to right, as the column captions
};

struct TReportPage {
  std::vector<TReportLine> Lines;
};

// The records a report prints, in its order: filtered, then by time (full list) or by the
// grouping field and time.
std::vector<TLogDataRecord> ReportRecords(const std::vector<TLogDataRecord>& records,
                                          const TRecordFilter& filter, ReportFormat format,
                                          LogGroupBy groupBy);

// The column captions, from the log page's header texts of sections 0 to 4 (site, time, address,
// type, message); grouping by date heads its group column with DateCaption.
std::array<std::string, 5> ReportCaptions(const std::array<std::string, 5>& headers,
                                          ReportFormat format, LogGroupBy groupBy,
                                          const std::string& dateCaption);

// Pages of at most LinesPerPage lines (at least one page, empty when nothing is printed).
std::vector<TReportPage> LayOutReport(const std::vector<TLogDataRecord>& ordered,
                                      ReportFormat format, LogGroupBy groupBy, size_t linesPerPage);

// The filter lines printed under the title, one per filter switched on: sites (checked ones,
// each followed by a blank), time range, address range.
std::vector<std::string> ReportFilterLines(const TRecordFilter& filter,
                                           const std::array<std::string, 5>& headers);

}  // namespace ivl
