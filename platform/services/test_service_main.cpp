// A tiny service for the registry's tests. It appends one line per handler call to the file
// given with --log ("start <pid>", "pause", "continue", "stop") and misbehaves on request:
//   --fail-start        the start handler returns false
//   --refuse-stop       the stop handler returns false (until a file "<log>.allow-stop" exists)
//   --throw-on-pause    the pause handler throws
//   --no-pause          pause and continue are not accepted
//   --start-delay-ms N  the start handler takes N ms
//   --print-env NAME    the start handler logs "NAME=<value>" ("NAME unset" when unset)
//   --log-error TEXT    the start handler writes TEXT to the event log as an error
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "platform/services/event_log.h"
#include "platform/services/service_framework.h"

namespace {

void Append(const std::string& file, const std::string& line) {
  if (file.empty()) return;
  if (FILE* f = std::fopen(file.c_str(), "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string log;
  bool failStart = false, refuseStop = false, throwOnPause = false, noPause = false;
  int startDelayMs = 0;
  std::string printEnv, logError;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (arg == "--log" && i + 1 < argc)
      log = argv[++i];
    else if (arg == "--fail-start")
      failStart = true;
    else if (arg == "--refuse-stop")
      refuseStop = true;
    else if (arg == "--throw-on-pause")
      throwOnPause = true;
    else if (arg == "--no-pause")
      noPause = true;
    else if (arg == "--start-delay-ms" && i + 1 < argc)
      startDelayMs = std::atoi(argv[++i]);
    else if (arg == "--print-env" && i + 1 < argc)
      printEnv = argv[++i];
    else if (arg == "--log-error" && i + 1 < argc)
      logError = argv[++i];
  }

  ivl::TService service("IvlTestService");
  service.AllowPause = !noPause;
  service.OnStart = [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(startDelayMs));
    Append(log, "start " + std::to_string(::getpid()));
    if (!printEnv.empty()) {
      const char* value = std::getenv(printEnv.c_str());
      Append(log, value ? printEnv + "=" + value : printEnv + " unset");
    }
    if (!logError.empty()) ivl::LogEventError(logError);
    return !failStart;
  };
  service.OnPause = [&]() -> bool {
    if (throwOnPause) throw std::runtime_error("pause failed on purpose");
    Append(log, "pause");
    return true;
  };
  service.OnContinue = [&] {
    Append(log, "continue");
    return true;
  };
  service.OnStop = [&] {
    if (refuseStop && ::access((log + ".allow-stop").c_str(), F_OK) != 0) {
      Append(log, "refused stop");
      return false;
    }
    Append(log, "stop");
    return true;
  };
  return service.Run();
}
