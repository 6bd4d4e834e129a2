// Reporting one detected attack: the alert to the console's channel and the record appended to
// the shared-memory segment. No failure here changes the verdict or reaches the caller.
#pragma once

#include <string>
#include <string_view>

#include "filter/alert_channel.h"
#include "filter/attack_finding.h"
#include "filter/filter_state.h"
#include "platform/isapi/http_filter.h"

namespace ivl {

// How long a report waits for the segment's mutex before it drops its record.
inline constexpr uint32_t kReportMutexTimeoutMs = 500;

// The one place a finding becomes a report: its type text, detail and code, the alert and the
// record.
void ReportFinding(TFilterState& state, isapi::HTTP_FILTER_CONTEXT* pfc,
                   const TFinding& finding) noexcept;

// Writes Command in one message, over a connection of its own, to the console's alert channel;
// gives up at once when nobody listens.
void SendPopupCommand(TAlertChannel& alerts, std::string_view command) noexcept;

}  // namespace ivl
