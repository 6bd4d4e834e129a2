/*
 * Turns attack-log rows into compact records and gives the time, filter, site-list and grouping
 * helpers the report and chart code use. Times are whole seconds, converted to and from
 * TDateTime's day values. ExportData parses each row's time and address and cuts its texts to the
 * dataset sizes. SortByTime orders the result, and callers apply TRecordFilter::Accept and
 * LogGroupKey to each record.
 */
#include "console/app/log/log_dataset.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "base/ansi_text.h"
#include "core/base/date_time.h"
#include "core/base/rtl_object.h"

namespace ivl {

namespace {

constexpr int64_t kSecondsPerDay = 86400;

TDateTime FromSeconds(int64_t seconds) {
  // TDateTime counts days, so 86400 seconds becomes 1.0 and 43200 becomes 0.5.
  return TDateTime(static_cast<double>(seconds) / static_cast<double>(kSecondsPerDay));
}

}  // namespace

std::string CutBytes(std::string_view text, size_t size) {
  if (text.size() <= size) return std::string(text);
  // end is the index of the first byte dropped; it is in range because text is longer than size.
  size_t end = size;
  // Back off over continuation bytes so no character is cut in two.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  // If every byte back to the start is a continuation byte, end reaches 0 and the result is empty.
  return std::string(text.substr(0, end));
}

bool ParseLogTime(std::string_view text, int64_t& seconds) {
  const auto value = TDateTime::Parse(text);
  if (!value) return false;
  // To the whole second, as formatting and reading back gives.
  const double ms = std::round(value->Value() * static_cast<double>(kSecondsPerDay) * 1000.0);
  // Rounding to milliseconds first absorbs floating-point error just under a whole second. floor
  // then drops the fraction, rounding down for negative values too.
  seconds = static_cast<int64_t>(std::floor(ms / 1000.0));
  return true;
}

std::string FormatLogTime(int64_t seconds) { return FromSeconds(seconds).Format(kDateTimePattern); }

std::string FormatLogDate(int64_t seconds) { return FromSeconds(seconds).Format("yyyy-mm-dd"); }

std::vector<TLogDataRecord> ExportData(const TAttackLog& log, bool withDescription) {
  std::vector<TLogDataRecord> records;
  records.reserve(log.Size());
  for (size_t row = 0; row < log.Size(); ++row) {
    TLogDataRecord record;
    const int64_t ip = IPv4ToInt(log.Field(row, LogField::Ip));
    // A negative address value or an unparsed time skips the row, so there can be fewer records
    // than rows.
    if (ip < 0 || !ParseLogTime(log.Field(row, LogField::Time), record.Time)) continue;
    record.Ip = static_cast<uint32_t>(ip);
    record.Server = CutBytes(log.Field(row, LogField::Server), kDatasetServerSize);
    record.Method = CutBytes(log.Field(row, LogField::Method), kDatasetMethodSize);
    // Left empty when not requested; the chart page does not use it.
    if (withDescription)
      record.Description = CutBytes(log.Field(row, LogField::Description), kDatasetDescriptionSize);
    records.push_back(std::move(record));
  }
  return records;
}

void SortByTime(std::vector<TLogDataRecord>& records) {
  std::stable_sort(
      records.begin(), records.end(),
      [](const TLogDataRecord& a, const TLogDataRecord& b) { return a.Time < b.Time; });
}

bool TRecordFilter::Accept(const TLogDataRecord& record) const {
  // The first listed site whose name matches decides. Unchecked rejects; checked ends the search.
  // A site matching no entry passes this test.
  if (BySite) {
    for (const TSiteChoice& site : Sites) {
      const bool same =
          SitesIgnoreCase ? AnsiSameText(site.Name, record.Server) : site.Name == record.Server;
      if (same) {
        if (!site.Checked) return false;
        break;
      }
    }
  }
  // Both bounds are inclusive, so From equal to To admits exactly that second.
  if (ByTime && (record.Time < TimeFrom || record.Time > TimeTo)) return false;
  // Widened to int64 so the unsigned address compares numerically with the signed bounds.
  if (ByIp && (static_cast<int64_t>(record.Ip) < IpFrom || static_cast<int64_t>(record.Ip) > IpTo))
    return false;
  return true;
}

std::vector<std::string> DistinctSites(const std::vector<TLogDataRecord>& records,
                                       bool ignoreCase) {
  std::vector<std::string> sites;
  std::unordered_set<std::string> seen;
  for (const TLogDataRecord& record : records) {
    // Only the dedup key is upper-cased. The list keeps the first spelling seen, so web2 followed
    // by WEB2 yields just web2.
    std::string key = ignoreCase ? AnsiUpperCase(record.Server) : record.Server;
    if (seen.insert(std::move(key)).second) sites.push_back(record.Server);
  }
  return sites;
}

std::string LogGroupKey(const TLogDataRecord& record, LogGroupBy groupBy) {
  switch (groupBy) {
    case LogGroupBy::Site: return record.Server;
    case LogGroupBy::Date: return FormatLogDate(record.Time);
    case LogGroupBy::Ip: return IntToIPv4(record.Ip);
    case LogGroupBy::Type: return record.Method;
  }
  return {};
}

}  // namespace ivl
