// ivl-build-prefilters: compiles the prefilter databases of the rules in "config.dat" into the
// runtime directory, where the filter's next start reads them. The console starts it after every
// save; a failure here costs only time: the filter then compiles at its start, as it always could.
#include <cstdio>
#include <string>
#include <string_view>

#include "base/program_path.h"
#include "filter/prefilter/prefilter_prebuild.h"
#include "platform/ipc/runtime_dir.h"

namespace {

constexpr std::string_view kUsage =
    "usage: ivl-build-prefilters [--config FILE]\n"
    "\n"
    "Compiles the prefilter databases of the rules in \"config.dat\" (default: beside this\n"
    "program) into the runtime directory, so that the web host's next start reads them instead\n"
    "of compiling. Run it as root or as the web host's workers' user: the filter trusts only\n"
    "files of root or of its own user.\n"
    "\n"
    "Settings: IVL_RUNTIME_DIR, IVL_GROUP. Exit status: 0 done, 1 not done, 2 wrong arguments.\n";

}  // namespace

int main(int argc, char** argv) {
  std::string config;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage.data(), stdout);
      return 0;
    }
    if (a == "--config" && i + 1 < argc && config.empty()) {
      config = argv[++i];
      continue;
    }
    std::fprintf(stderr, "ivl-build-prefilters: unexpected argument \"%s\"\n\n%s", argv[i],
                 kUsage.data());
    return 2;
  }
  if (config.empty()) {
    const std::string folder = ivl::ProgramFolder();
    if (folder.empty()) {
      std::fprintf(stderr, "ivl-build-prefilters: cannot find this program's folder\n");
      return 1;
    }
    config = folder + "config.dat";
  }
  if (const std::string problem = ivl::ObjectGroupError(); !problem.empty()) {
    std::fprintf(stderr, "ivl-build-prefilters: %s\n", problem.c_str());
    return 1;
  }
  std::string error;
  if (!ivl::PrebuildPrefilters(config, {}, error)) {
    std::fprintf(stderr, "ivl-build-prefilters: \"%s\": %s\n", config.c_str(), error.c_str());
    return 1;
  }
  return 0;
}
