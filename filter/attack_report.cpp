#include "filter/attack_report.h"

#include <fmt/format.h>

#include "base/ansi_text.h"
#include "core/base/date_time.h"
#include "core/diag/debug_log.h"
#include "core/diag/debug_trace.h"
#include "core/ipc/pipe_client.h"
#include "filter/attack_record.h"
#include "filter/request_context.h"
#include "base/last_error.h"
#include "platform/ipc/message_socket.h"

namespace ivl {

void SendPopupCommand(std::string_view command) noexcept {
  try {
    DebugOut("Create File:\\\\.\\pipe\\msn_popup_pipe");
    MessageConnection pipe;
    const bool connected = pipe.Connect(kPopupPipeName);
    const uint32_t connectError = GetLastError();
    DebugOut("hPipe={}", connected ? pipe.Fd() : -1);
    if (!connected) {
      if (TraceEnabled()) {
        SetLastError(connectError);
        DebugOut("Create Pipe Fail:msn_popup_pipe");
        DebugOut("CreatePipeFail: {}", LastErrorText());
      }
      return;
    }
    DebugOut("Create File Success");
    DebugOut("CmdStr={}", command);
    const int32_t written = pipe.Send(command);
    DebugOut("wLen2 (WrittenByte)={}", written);
    if (written == 0 && TraceEnabled()) DebugOut("wLen2 = 0 :{}", LastErrorText());
  } catch (...) {
    // The alert is lost; the report goes on.
  }
}

namespace {

void StoreRecord(TFilterState& state, std::string& record) {
  DebugOut("Shared MMP BeginAccess");
  if (!state.stream) return;
  const uint8_t access = state.stream->BeginAccess(kReportMutexTimeoutMs);
  // An abandoned mutex is ours as well: write and release it, or every later writer and the
  // service's drain would wait on it.
  if (access != wrSignaled && access != wrAbandoned) return;
  record += "\r\n";
  try {
    state.stream->Write(record.data(), static_cast<int32_t>(record.size()));
  } catch (...) {
  }
  state.stream->EndAccess();
  DebugOut("Shared MMP EndAccess");
}

}  // namespace

void AddToReport(TFilterState& state, isapi::HTTP_FILTER_CONTEXT* pfc, std::string_view typeText,
                 std::string_view detail) noexcept {
  try {
    DebugOut("AddToReport has been called");
    const std::string remoteAddr = GetServerVar(pfc, "REMOTE_ADDR");
    const std::string_view code = FilterCodeOf(state.texts, typeText);
    DebugOut("FilterCode={}", code);
    const std::string time = TDateTime::Now().Format(kDateTimePattern);
    std::string record = BuildAttackRecord({
        .serverName = state.origin.webSiteName.Get(),
        .serverPort = state.origin.webSitePort.Get(),
        .time = time,
        .client = Trim(remoteAddr),
        .typeText = typeText,
        .detail = detail,
        .code = code,
    });
    DebugOut("Before Call MSN Popup");
    SendPopupCommand(fmt::format("MSNPOPUP {} ", code));
    DebugOut("After Call MSN Popup");
    StoreRecord(state, record);
  } catch (...) {
    // Out of memory while building the record: the report is lost, the verdict stands.
  }
}

}  // namespace ivl
