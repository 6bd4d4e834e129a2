/*
 * Counts records per group for the chart page, then reorders or trims those counts for drawing.
 * CountGroups filters time-ordered records and keeps groups in order of first appearance. PieOrder
 * and ChartGroups both take its result. When a chart passes ChartGroups' output to PieOrder, the
 * summed "other" group stays last.
 */
#include "console/app/log/log_chart_counts.h"

#include <algorithm>
#include <unordered_map>

#include "base/ansi_text.h"
#include "core/base/rtl_object.h"

namespace ivl {

std::vector<TGroupCount> CountGroups(const std::vector<TLogDataRecord>& byTime,
                                     const TRecordFilter& filter, LogGroupBy groupBy) {
  std::vector<TGroupCount> groups;
  // Maps the upper-cased key to the group's index in groups. Lookups are by hash while groups
  // keeps first-appearance order.
  std::unordered_map<std::string, size_t> index;
  std::string folded;
  for (const TLogDataRecord& record : byTime) {
    if (!filter.Accept(record)) continue;
    std::string key = LogGroupKey(record, groupBy);
    AnsiUpperCaseInto(key, folded);
    // try_emplace inserts only for a new folded key, and the group keeps its first record's
    // spelling: "SQL injection" then "sql injection" count as one group named "SQL injection".
    const auto [at, added] = index.try_emplace(folded, groups.size());
    if (added) groups.push_back({std::move(key), 0});
    ++groups[at->second].Count;
  }
  return groups;
}

std::vector<TGroupCount> PieOrder(std::vector<TGroupCount> groups) {
  // Stable, so equal counts keep the order they came in.
  std::stable_sort(groups.begin(), groups.end(), [](const TGroupCount& a, const TGroupCount& b) {
    // The "other" group sorts after every ordinary one: a comes first exactly when only b is
    // Other.
    if (a.Other != b.Other) return b.Other;
    return a.Count > b.Count;
  });
  return groups;
}

std::vector<TGroupCount> ChartGroups(const std::vector<TGroupCount>& groups, size_t limit,
                                     const std::string& otherKey) {
  // A limit of 0 means no limit.
  if (groups.size() <= limit || limit == 0) return groups;
  // One slot is reserved for the "other" group, so limit 4 keeps 3 named groups.
  const size_t kept = limit - 1;
  std::vector<size_t> order(groups.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Only the first kept indices are sorted, and ties go to the lower index. Counts a1 b4 c1 d4 e2
  // f1 with limit 4 keep b, d, e.
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(kept), order.end(),
                    [&](size_t a, size_t b) {
                      if (groups[a].Count != groups[b].Count)
                        return groups[a].Count > groups[b].Count;
                      return a < b;
                    });
  order.resize(kept);
  // Puts the kept groups back in their original order.
  std::sort(order.begin(), order.end());
  std::vector<TGroupCount> shown;
  shown.reserve(limit);
  TGroupCount other{otherKey, 0, true};
  // Other starts at the total and loses each kept count: 13 - (4 + 4 + 2) = 3.
  for (const TGroupCount& group : groups) other.Count += group.Count;
  for (const size_t i : order) {
    shown.push_back(groups[i]);
    other.Count -= groups[i].Count;
  }
  shown.push_back(std::move(other));
  return shown;
}

}  // namespace ivl
