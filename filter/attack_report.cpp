#include "filter/attack_report.h"

#include <fmt/format.h>

#include "base/ansi_text.h"
#include "base/last_error.h"
#include "core/base/date_time.h"
#include "core/diag/debug_log.h"
#include "core/diag/debug_trace.h"
#include "filter/attack_record.h"
#include "filter/request_context.h"

namespace ivl {

void SendPopupCommand(TAlertChannel& alerts, std::string_view command) noexcept {
  try {
    DebugOut("Create File:\\\\.\\pipe\\msn_popup_pipe");
    const int fd = alerts.Connect();
    const uint32_t connectError = GetLastError();
    DebugOut("hPipe={}", fd);
    if (fd < 0) {
      if (TraceEnabled()) {
        SetLastError(connectError);
        DebugOut("Create Pipe Fail:msn_popup_pipe");
        DebugOut("CreatePipeFail: {}", LastErrorText());
      }
      return;
    }
    DebugOut("Create File Success");
    DebugOut("CmdStr={}", command);
    const int32_t written = TAlertChannel::SendAndClose(fd, command);
    DebugOut("wLen2 (WrittenByte)={}", written);
    if (written == 0 && TraceEnabled()) DebugOut("wLen2 = 0 :{}", LastErrorText());
  } catch (...) {
    // The alert is lost; the report goes on.
  }
}

namespace {

void StoreRecord(TFilterState& state, std::string& record) {
  DebugOut("Shared MMP BeginAccess");
  if (!state.segment) return;
  // An abandoned mutex is held as well: the record is written and the lock released, or every
  // later writer and the service's drain would wait on it. A record that cannot be appended
  // (segment full, mutex busy past the wait) is counted in the segment for the service to log;
  // one that finds no segment is counted by the filter, which logs it.
  record += "\r\n";
  if (state.segment->Append(record, kReportMutexTimeoutMs) == TAppendResult::Busy) return;
  DebugOut("Shared MMP EndAccess");
}

}  // namespace

void ReportFinding(TFilterState& state, isapi::HTTP_FILTER_CONTEXT* pfc,
                   const TFinding& finding) noexcept {
  try {
    const std::string detail = DetailOf(state.texts, finding);
    DebugOut("AddToReport has been called");
    const std::string remoteAddr = GetServerVar(pfc, "REMOTE_ADDR");
    const std::string_view code = state.codes[static_cast<size_t>(finding.kind)];
    DebugOut("FilterCode={}", code);
    const std::string time = TDateTime::Now().Format(kDateTimePattern);
    std::string record = BuildAttackRecord({
        .serverName = state.origin.webSiteName.Get(),
        .serverPort = state.origin.webSitePort.Get(),
        .time = time,
        .client = Trim(remoteAddr),
        .typeText = state.texts[TypeTextOf(finding.kind)],
        .detail = detail,
        .code = code,
    });
    DebugOut("Before Call MSN Popup");
    if (state.alerts) SendPopupCommand(*state.alerts, fmt::format("MSNPOPUP {} ", code));
    DebugOut("After Call MSN Popup");
    StoreRecord(state, record);
  } catch (...) {
    // Out of memory while building the record: the report is lost, the verdict stands.
  }
}

}  // namespace ivl
