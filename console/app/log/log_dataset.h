// The records the report and chart pages work on: copied from the attack-log page's rows in the
// order the page shows them, with the fields those pages need, and the record filter both use.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console/app/log/attack_log.h"

namespace ivl {

// Field sizes of the dataset, in bytes; longer texts are cut (never inside a character).
inline constexpr size_t kDatasetServerSize = 128;
inline constexpr size_t kDatasetMethodSize = 20;
inline constexpr size_t kDatasetDescriptionSize = 256;

struct TLogDataRecord {
  std::string Server;
  int64_t Time = 0;  // whole seconds since 1899-12-30 00:00:00, local time
  uint32_t Ip = 0;
  std::string Method;
  std::string Description;  // left empty by the chart page
};

// Text cut to at most Size bytes, ending before a character that would not fit whole.
std::string CutBytes(std::string_view text, size_t size);

// "yyyy-mm-dd hh:nn:ss" to seconds, and back; also the date alone.
bool ParseLogTime(std::string_view text, int64_t& seconds);
std::string FormatLogTime(int64_t seconds);
std::string FormatLogDate(int64_t seconds);

// One record per row of Log, in its order. A row whose time or address does not convert (which
// the page never holds) is skipped.
std::vector<TLogDataRecord> ExportData(const TAttackLog& log, bool withDescription);

// Stable: records of the same second keep the page's order.
void SortByTime(std::vector<TLogDataRecord>& records);

struct TSiteChoice {
  std::string Name;
  bool Checked = true;
};

// The three filters of both pages; each acts only when switched on. Bounds are inclusive.
struct TRecordFilter {
  bool BySite = false;
  std::vector<TSiteChoice> Sites;
  bool SitesIgnoreCase = false;  // the chart page lists sites without regard to case
  bool ByTime = false;
  int64_t TimeFrom = 0, TimeTo = 0;
  bool ByIp = false;
  int64_t IpFrom = 0, IpTo = 0;

  // A record of a site that is in the list and not checked fails; a site not in the list passes.
  bool Accept(const TLogDataRecord& record) const;
};

// The site names in the order of their first record; with IgnoreCase, one per name regardless
// of case, written as its first record writes it.
std::vector<std::string> DistinctSites(const std::vector<TLogDataRecord>& records, bool ignoreCase);

enum class LogGroupBy : uint8_t { Site = 0, Date = 1, Ip = 2, Type = 3 };

// The value a record groups under in charts and reports: site, date ("yyyy-mm-dd"), dotted
// address or type text.
std::string LogGroupKey(const TLogDataRecord& record, LogGroupBy groupBy);

}  // namespace ivl
