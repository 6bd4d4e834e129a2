/*
 * Builds the printable report. ReportRecords filters and orders the records, LayOutReport splits
 * them into pages of lines, and ReportCaptions and ReportFilterLines supply the column captions
 * and the filter description. LayOutReport expects the order ReportRecords gives for the same
 * format and grouping, because it starts a new group whenever neighbouring records differ. Grouped
 * detail lines leave cell 0 empty; only a group header fills it, with the key.
 */
#include "console/app/log/log_report.h"

#include <algorithm>

#include "core/base/rtl_object.h"

namespace ivl {

namespace {

// Detail cells 1 to 3 of the grouped report: the three fields that are not the group's.
std::array<std::string, 3> GroupedFields(const TLogDataRecord& record, LogGroupBy groupBy) {
  // The date grouping drops the time entirely, so its detail lines show no time.
  switch (groupBy) {
    case LogGroupBy::Site: return {FormatLogTime(record.Time), IntToIPv4(record.Ip), record.Method};
    case LogGroupBy::Date: return {record.Server, IntToIPv4(record.Ip), record.Method};
    case LogGroupBy::Ip: return {record.Server, FormatLogTime(record.Time), record.Method};
    case LogGroupBy::Type: return {record.Server, FormatLogTime(record.Time), IntToIPv4(record.Ip)};
  }
  return {};
}

bool SameGroup(const TLogDataRecord& a, const TLogDataRecord& b, LogGroupBy groupBy) {
  switch (groupBy) {
    case LogGroupBy::Site: return a.Server == b.Server;
    // Compared as formatted days, so any two times on the same calendar day match.
    case LogGroupBy::Date: return FormatLogDate(a.Time) == FormatLogDate(b.Time);
    case LogGroupBy::Ip: return a.Ip == b.Ip;
    case LogGroupBy::Type: return a.Method == b.Method;
  }
  return true;
}

}  // namespace

std::vector<TLogDataRecord> ReportRecords(const std::vector<TLogDataRecord>& records,
                                          const TRecordFilter& filter, ReportFormat format,
                                          LogGroupBy groupBy) {
  std::vector<TLogDataRecord> out;
  for (const TLogDataRecord& record : records)
    if (filter.Accept(record)) out.push_back(record);
  // Time order first, so each stable sort below keeps records in time order within a group.
  SortByTime(out);
  if (format == ReportFormat::Grouped) {
    // Stable after the time sort: the group field first, time within it.
    switch (groupBy) {
      case LogGroupBy::Site:
        // Site names compare byte by byte, so web2 and WEB2 form separate groups, as SameGroup
        // also sees them.
        std::stable_sort(out.begin(), out.end(),
                         [](const auto& a, const auto& b) { return a.Server < b.Server; });
        break;
      case LogGroupBy::Ip:
        std::stable_sort(out.begin(), out.end(),
                         [](const auto& a, const auto& b) { return a.Ip < b.Ip; });
        break;
      case LogGroupBy::Type:
        std::stable_sort(out.begin(), out.end(),
                         [](const auto& a, const auto& b) { return a.Method < b.Method; });
        break;
      // Time order already keeps each day's records together with days ascending.
      case LogGroupBy::Date: break;
    }
  }
  return out;
}

std::array<std::string, 5> ReportCaptions(const std::array<std::string, 5>& h, ReportFormat format,
                                          LogGroupBy groupBy, const std::string& dateCaption) {
  if (format == ReportFormat::FullList) return h;
  switch (groupBy) {
    case LogGroupBy::Site: return {h[0], h[1], h[2], h[3], h[4]};
    case LogGroupBy::Date: return {dateCaption, h[0], h[2], h[3], h[4]};
    case LogGroupBy::Ip: return {h[2], h[0], h[1], h[3], h[4]};
    case LogGroupBy::Type: return {h[3], h[0], h[1], h[2], h[4]};
  }
  return h;
}

std::vector<TReportPage> LayOutReport(const std::vector<TLogDataRecord>& ordered,
                                      ReportFormat format, LogGroupBy groupBy,
                                      size_t linesPerPage) {
  // At least two lines per page, so a group header always has room for its first detail line.
  linesPerPage = std::max<size_t>(linesPerPage, 2);
  // Starts with one page, so empty input still yields one empty page.
  std::vector<TReportPage> pages(1);
  auto startPage = [&] {
    // Opens a page only when the current one has lines, so the first group uses the initial page.
    if (!pages.back().Lines.empty()) pages.emplace_back();
  };
  auto add = [&](TReportLine line) {
    if (pages.back().Lines.size() >= linesPerPage) pages.emplace_back();
    pages.back().Lines.push_back(std::move(line));
  };

  if (format == ReportFormat::FullList) {
    std::string lastServer, lastTime;
    size_t page = 0;
    for (const TLogDataRecord& record : ordered) {
      if (pages.back().Lines.size() >= linesPerPage) pages.emplace_back();
      // page records which page the blanking was last reset for. A new page resets it, so the
      // first line of every page prints server and time in full.
      if (pages.size() != page) {
        // Every page prints its first line in full.
        page = pages.size();
        lastServer.clear();
        lastTime.clear();
      }
      TReportLine line;
      std::string time = FormatLogTime(record.Time);
      // Server and time are blank when they repeat the line above on the same page.
      line.Cells[0] = record.Server == lastServer ? std::string() : record.Server;
      line.Cells[1] = time == lastTime ? std::string() : time;
      line.Cells[2] = IntToIPv4(record.Ip);
      line.Cells[3] = record.Method;
      line.Cells[4] = record.Description;
      lastServer = record.Server;
      lastTime = std::move(time);
      pages.back().Lines.push_back(std::move(line));
    }
    return pages;
  }

  const TLogDataRecord* previous = nullptr;
  for (const TLogDataRecord& record : ordered) {
    if (!previous || !SameGroup(*previous, record, groupBy)) {
      startPage();  // every group starts on a new page
      TReportLine header;
      header.GroupHeader = true;
      header.Cells[0] = LogGroupKey(record, groupBy);
      add(std::move(header));
    }
    TReportLine line;
    const auto fields = GroupedFields(record, groupBy);
    line.Cells[1] = fields[0];
    line.Cells[2] = fields[1];
    line.Cells[3] = fields[2];
    line.Cells[4] = record.Description;
    add(std::move(line));
    // Points into ordered, which is not changed during the loop.
    previous = &record;
  }
  return pages;
}

std::vector<std::string> ReportFilterLines(const TRecordFilter& filter,
                                           const std::array<std::string, 5>& headers) {
  std::vector<std::string> lines;
  if (filter.BySite) {
    // Lists only checked sites, each followed by a space.
    std::string line = headers[0] + ": ";
    for (const TSiteChoice& site : filter.Sites)
      if (site.Checked) line += site.Name + " ";
    lines.push_back(std::move(line));
  }
  if (filter.ByTime)
    lines.push_back(headers[1] + ": " + FormatLogTime(filter.TimeFrom) + " to " +
                    FormatLogTime(filter.TimeTo));
  if (filter.ByIp)
    lines.push_back(headers[2] + ": " + IntToIPv4(static_cast<uint32_t>(filter.IpFrom)) + " to " +
                    IntToIPv4(static_cast<uint32_t>(filter.IpTo)));
  return lines;
}

}  // namespace ivl
