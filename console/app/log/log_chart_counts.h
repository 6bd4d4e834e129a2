// The chart page's counts: the records that pass the filter, in time order, counted per group.
#pragma once

#include <string>
#include <vector>

#include "console/app/log/log_dataset.h"

namespace ivl {

struct TGroupCount {
  std::string Key;  // as the first record of the group writes it
  size_t Count = 0;
};

// Groups in the order their first record appears in time order; keys compared without regard
// to case. Records must already be in time order.
std::vector<TGroupCount> CountGroups(const std::vector<TLogDataRecord>& byTime,
                                     const TRecordFilter& filter, LogGroupBy groupBy);

// The pie's order: largest count first, equal counts in group order.
std::vector<TGroupCount> PieOrder(std::vector<TGroupCount> groups);

}  // namespace ivl
