#include "console/app/log/log_chart_counts.h"

#include <algorithm>
#include <unordered_map>

#include "base/ansi_text.h"
#include "core/base/rtl_object.h"

namespace ivl {

std::vector<TGroupCount> CountGroups(const std::vector<TLogDataRecord>& byTime,
                                     const TRecordFilter& filter, LogGroupBy groupBy) {
  std::vector<TGroupCount> groups;
  std::unordered_map<std::string, size_t> index;
  std::string folded;
  for (const TLogDataRecord& record : byTime) {
    if (!filter.Accept(record)) continue;
    std::string key = LogGroupKey(record, groupBy);
    AnsiUpperCaseInto(key, folded);
    const auto [at, added] = index.try_emplace(folded, groups.size());
    if (added) groups.push_back({std::move(key), 0});
    ++groups[at->second].Count;
  }
  return groups;
}

std::vector<TGroupCount> PieOrder(std::vector<TGroupCount> groups) {
  std::stable_sort(groups.begin(), groups.end(),
                   [](const TGroupCount& a, const TGroupCount& b) { return a.Count > b.Count; });
  return groups;
}

}  // namespace ivl
