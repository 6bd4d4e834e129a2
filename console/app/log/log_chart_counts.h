// The chart page's counts: the records that pass the filter, in time order, counted per group.
#pragma once

#include <string>
#include <vector>

#include "console/app/log/log_dataset.h"

namespace ivl {

struct TGroupCount {
  std::string Key;  // as the first record of the group writes it
  size_t Count = 0;
  bool Other = false;  // the groups left out of a chart, summed
};

// A chart draws at most this many groups: more slices, bars or points are neither readable nor
// quick to draw (a log may hold hundreds of thousands of addresses).
inline constexpr size_t kChartGroupLimit = 12;

// Groups in the order their first record appears in time order; keys compared without regard
// to case. Records must already be in time order.
std::vector<TGroupCount> CountGroups(const std::vector<TLogDataRecord>& byTime,
                                     const TRecordFilter& filter, LogGroupBy groupBy);

// The pie's order: largest count first, equal counts in group order; the "other" group last.
std::vector<TGroupCount> PieOrder(std::vector<TGroupCount> groups);

// The groups a chart draws: all of them when they are no more than Limit; else the Limit - 1
// largest (of equal counts the earlier), in their order in Groups, then one group named
// OtherKey counting the rest.
std::vector<TGroupCount> ChartGroups(const std::vector<TGroupCount>& groups, size_t limit,
                                     const std::string& otherKey);

}  // namespace ivl
