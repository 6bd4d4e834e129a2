// ivl-protect-site: lays out what a protected site needs, as the console would leave it: the site
// in the metabase (binding, root folder, the filter) and its record in "config.dat" (enabled,
// protect or monitor mode, lock folders). Every other site stays as it was.
#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/ansi_text.h"
#include "base/last_error.h"
#include "base/program_path.h"
#include "core/config/halm_config.h"
#include "core/ipc/shared_semaphore.h"
#include "filter/prefilter/prefilter_prebuild.h"
#include "platform/ipc/runtime_dir.h"
#include "platform/ipc/scoped_lock.h"
#include "platform/metabase/metabase.h"
#include "platform/metabase/metabase_layout.h"
#include "w3svc/web_config.h"

namespace {

namespace fs = std::filesystem;

// Printed on --help and, after the reason, whenever Parse rejects the arguments; the tests look
// for its first line and for each option name in it.
constexpr std::string_view kUsage =
    "usage: ivl-protect-site --site ID [metabase options] [config.dat options]\n"
    "\n"
    "Lays out a protected site as the console leaves it. Only site ID changes; every other site\n"
    "in the metabase and in \"config.dat\" stays as it was.\n"
    "\n"
    "  --site ID               the site's number (its INSTANCE_ID), such as 1; required\n"
    "\n"
    "The site in the metabase (replaced whole), done when --binding or --root is given:\n"
    "  --binding IP:PORT:HOST  where the site answers, such as 127.0.0.1:8080: (IP may be empty\n"
    "                          or *, HOST empty for any host); required with --root\n"
    "  --root DIR              the site's root folder: absolute, an existing folder; required\n"
    "                          with --binding\n"
    "  --filter FILE           install the filter \"CV_VORNEX\" from FILE (absolute, existing)\n"
    "  --metabase FILE         the metabase to change; default $IVL_METABASE, else\n"
    "                          /etc/ironveil/MetaBase.xml, as the web host reads it\n"
    "\n"
    "The site's record in \"config.dat\", done when --lock, --protect, --monitor, --disabled or\n"
    "--config is given (under the semaphore the console and the filter use):\n"
    "  --lock DIR              add a lock folder (absolute, an existing folder; kept as given):\n"
    "                          requests whose file is no lock folder and lies below none (by\n"
    "                          whole names, case-sensitively) are reported; may be repeated;\n"
    "                          required when the site is not in the file yet\n"
    "  --protect               report and block attacks (the default; takes a site that\n"
    "                          --monitor left reporting only back to blocking)\n"
    "  --monitor               report attacks only\n"
    "  --disabled              keep the site's rules but check none of its requests\n"
    "  --config FILE           the file to change; default \"config.dat\" beside this program,\n"
    "                          where the filter and the console find it\n"
    "\n"
    "A site new to \"config.dat\" gets the default rules; a site already there keeps its rules.\n"
    "The web host and the filter read both files when they start: restart the web host after.\n"
    "The filter's pattern databases for the rules are compiled here, into the runtime directory,\n"
    "so that the web host's start reads them (run this as the web host's user for that).\n"
    "\n"
    "  --help                  this text\n"
    "\n"
    "Settings: IVL_METABASE (the metabase), IVL_RUNTIME_DIR (where the semaphore lives).\n"
    "Exit status: 0 done, 1 a file could not be changed, 2 wrong arguments.\n";

// Thrown for argument faults; main's handler around Parse catches any std::exception and answers
// exit status 2 with the usage text.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// What the command line asked for, split into the metabase part and the "config.dat" part, which
// main performs one after the other in that order.
struct Options {
  std::string site;
  // Metabase part.
  std::optional<std::string> metabase, binding, root, filter;
  // "config.dat" part.
  std::optional<std::string> config;
  std::vector<std::string> locks;
  bool protect = false;
  bool monitor = false;
  bool disabled = false;

  // --metabase alone counts too, so such a run is refused for lacking --binding and --root instead
  // of doing nothing.
  bool MetabasePart() const { return binding || root || filter || metabase; }
  // Any of these flags counts, so "--site 1 --protect" alone is a config run; for a site not yet
  // in the file it then fails for want of --lock.
  bool ConfigPart() const { return config || !locks.empty() || protect || monitor || disabled; }
};

// Accepts 1 to 10 decimal digits without a leading zero: "1" and "12" pass, "01", "x" and "" fail.
bool IsSiteId(std::string_view id) {
  if (id.empty() || id.size() > 10 || id.front() == '0') return false;
  for (char c : id) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

void RequireAbsolute(std::string_view option, const std::string& path) {
  if (path.empty() || path.front() != '/') {
    throw UsageError(std::string(option) + " must be an absolute path: \"" + path + "\"");
  }
}

// The error_code overload keeps a missing or unreadable path from throwing: it reports false and
// the option is refused.
void RequireFolder(std::string_view option, const std::string& path) {
  RequireAbsolute(option, path);
  std::error_code ec;
  if (!fs::is_directory(path, ec)) {
    throw UsageError(std::string(option) + " is not an existing folder: \"" + path + "\"");
  }
}

void RequireFile(std::string_view option, const std::string& path) {
  RequireAbsolute(option, path);
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) {
    throw UsageError(std::string(option) + " is not an existing file: \"" + path + "\"");
  }
}

bool IsAddress(const std::string& ip) {
  unsigned char buffer[16];
  return ::inet_pton(AF_INET, ip.c_str(), buffer) == 1 ||
         ::inet_pton(AF_INET6, ip.c_str(), buffer) == 1;
}

// "config.dat" beside this program, where the filter and the console look for it.
std::string DefaultConfigFile() {
  // An empty folder text is an error, since appending to it would give a relative "config.dat".
  const std::string folder = ivl::ProgramFolder();
  if (folder.empty()) throw std::runtime_error("cannot find this program's folder");
  return folder + "config.dat";
}

// Reads every argument first and only then validates, so a duplicate or unknown option is reported
// before a missing --site, and the file system checks run last.
Options Parse(int argc, char** argv) {
  Options o;
  bool siteGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    // Consumes the next argument by advancing i, so the loop skips it; at the end of argv it
    // reports "<option> needs a value".
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw UsageError(std::string(a) + " needs a value");
      return argv[++i];
    };
    // For the single-valued options: a second occurrence is refused even when both values agree.
    const auto once = [&](std::optional<std::string>& slot) {
      if (slot) throw UsageError(std::string(a) + " is given twice");
      slot = value();
    };
    if (a == "--site") {
      if (siteGiven) throw UsageError("--site is given twice");
      o.site = value();
      siteGiven = true;
    } else if (a == "--metabase") {
      once(o.metabase);
    } else if (a == "--binding") {
      once(o.binding);
    } else if (a == "--root") {
      once(o.root);
    } else if (a == "--filter") {
      once(o.filter);
    } else if (a == "--config") {
      once(o.config);
    } else if (a == "--lock") {
      o.locks.push_back(value());
    } else if (a == "--protect") {
      o.protect = true;
    } else if (a == "--monitor") {
      o.monitor = true;
    } else if (a == "--disabled") {
      o.disabled = true;
    } else {
      throw UsageError("unknown argument \"" + std::string(a) + "\"");
    }
  }

  if (!siteGiven) throw UsageError("--site is required");
  if (o.protect && o.monitor) throw UsageError("--protect and --monitor exclude each other");
  if (!IsSiteId(o.site))
    throw UsageError("--site must be a site number such as 1: \"" + o.site + "\"");
  if (!o.MetabasePart() && !o.ConfigPart()) throw UsageError("nothing to do");
  // The metabase part needs both --binding and --root; --filter and --metabase are only validated
  // here, when present.
  if (o.MetabasePart()) {
    if (!o.binding || !o.root) throw UsageError("the metabase needs both --binding and --root");
    const std::optional<ivl::Binding> b = ivl::ParseBinding(*o.binding);
    if (!b || (!b->ip.empty() && !IsAddress(b->ip))) {
      throw UsageError("--binding must be IP:PORT:HOST, such as 127.0.0.1:8080: \"" + *o.binding +
                       "\"");
    }
    RequireFolder("--root", *o.root);
    if (o.filter) RequireFile("--filter", *o.filter);
    if (o.metabase) RequireAbsolute("--metabase", *o.metabase);
  }
  for (const std::string& lock : o.locks) RequireFolder("--lock", lock);
  if (o.config) RequireAbsolute("--config", *o.config);
  return o;
}

// Rebuilds the site's key from scratch inside Metabase::Update: the old key is deleted and a new
// one made with the comment, the single binding, the root virtual folder and, with --filter, a
// filters key listing that one filter.
void WriteMetabase(const Options& o) {
  const std::string file = o.metabase ? *o.metabase : ivl::DefaultMetabasePath().string();
  ivl::Metabase::Update(file, [&](ivl::Metabase& mb) {
    mb.Ensure(ivl::mb::kMachinePath, ivl::mb::kComputerClass);
    ivl::MetabaseKey service = mb.Ensure(ivl::mb::kWebServicePath, ivl::mb::kWebServiceClass);
    // Deleting first means settings of the old key that this run does not write are lost; this
    // code changes no other child of the service key.
    service.DeleteChild(o.site);
    ivl::MetabaseKey key = service.CreateChild(o.site, ivl::mb::kWebServerClass);
    key.Put(ivl::mb::kServerComment, "Site " + o.site);
    key.PutList(ivl::mb::kServerBindings, {*o.binding});
    key.CreateChild(ivl::mb::kRootKey, ivl::mb::kWebVirtualDirClass).Put(ivl::mb::kPath, *o.root);
    if (o.filter) {
      ivl::MetabaseKey filters = key.CreateChild(ivl::mb::kFiltersKey, ivl::mb::kFiltersClass);
      filters.Put(ivl::mb::kFilterLoadOrder, "CV_VORNEX");
      filters.CreateChild("CV_VORNEX", ivl::mb::kFilterClass).Put(ivl::mb::kFilterPath, *o.filter);
    }
  });
}

// Reads, changes and writes "config.dat" while holding its semaphore, so neither the console's
// save nor a starting filter comes in between.
// A console's save holds the semaphore for a moment; a holder that keeps it longer (stopped,
// hung) ends the run with nothing changed rather than hang whoever called it.
constexpr uint32_t kConfigWaitMs = 10000;

std::string ConfigFile(const Options& o) { return o.config ? *o.config : DefaultConfigFile(); }

// The semaphore is taken before reading, so the load, change and save form one step against the
// console and a starting filter; every failure before SaveToFile leaves the file untouched.
void WriteConfig(const Options& o) {
  const std::string file = ConfigFile(o);
  ivl::SemaphoreHandle semaphore;
  // An empty handle means the semaphore could not be had, and the error text is read at once,
  // before other calls can change it.
  ivl::CreateSharedSemaphore(semaphore, ivl::kConfigFileSemaphore);
  if (!semaphore) {
    const std::string reason = ivl::LastErrorMessage();
    throw std::runtime_error("cannot take the semaphore \"" +
                             std::string(ivl::kConfigFileSemaphore) + "\" (" +
                             std::string(ivl::Trim(reason)) + "); \"" + file + "\" is unchanged");
  }
  std::string problem;
  // Waits at most kConfigWaitMs; when it fails, problem says why and nothing has been read. held
  // stays in scope to the end of the function, covering the load, the change and the save.
  const ivl::ScopedLock held = ivl::TakeSharedSemaphore(*semaphore, kConfigWaitMs, problem);
  if (!held) throw std::runtime_error(problem + "; \"" + file + "\" is unchanged");
  ivl::TAllSitesSecure all;
  std::error_code ec;
  const bool existed = fs::exists(file, ec);
  if (existed) {
    try {
      all.LoadFromFile(file);
    } catch (const std::exception& e) {
      // Writing now would lose the sites the file holds.
      throw std::runtime_error("cannot read \"" + file + "\" (" + e.what() + "); it is unchanged");
    }
  } else {
    all.SetDefaults();
  }
  // Sites are looked up by the number given to --site, used as the site's name.
  ivl::TSiteSecure* site = all.FindSiteName(o.site);
  if (site == nullptr) {
    // Throwing here, before SaveToFile, leaves a missing file uncreated and an existing one as it
    // was.
    if (o.locks.empty()) {
      throw std::runtime_error("site " + o.site + " is not in \"" + file +
                               "\" yet: give its lock folder with --lock; the file is unchanged");
    }
    site = &all.AddSite(o.site, "localhost");
  }
  // Both fields are written on every run: a run without --disabled re-enables the site, and one
  // without --monitor sets protect, as --protect does.
  site->Enabled = !o.disabled;
  site->FilterType = o.monitor ? ivl::ftMonitor : ivl::ftProtect;
  // Lock folders compare as the file system compares names, byte for byte: one is stored as
  // given, and one that differs from an entry only in case is another folder.
  for (const std::string& lock : o.locks) {
    // Exact string comparison, so "/a/B" and "/a/b" are two entries while the same folder given
    // twice is added once; new entries are enabled and appended in order.
    bool present = false;
    for (const ivl::TLockFolder& folder : std::as_const(site->LockFolders).Items())
      present = present || folder.Name() == lock;
    if (!present) site->LockFolders.Add(lock).Enabled = true;
  }
  all.SaveToFile(file);
  // A new file is readable by the objects' group, which the web host's workers run in when it is
  // started as root; one that existed keeps what it was given.
  if (!existed) {
    // A uid of -1 leaves the owner unchanged, so only the group is set; a failure is ignored and
    // the file keeps the caller's group.
    if (::chown(file.c_str(), static_cast<uid_t>(-1), ivl::ObjectGroup()) != 0) {
      // Not a member of that group: the file keeps ours.
    }
    if (::chmod(file.c_str(), 0640) != 0) {
      // Best effort: the filter says so should it not be able to read the file.
    }
  }
}

}  // namespace

// Exit status 0 when every requested part succeeds, even if compiling the pattern databases fails;
// 1 for a file failure; 2 for bad arguments.
int main(int argc, char** argv) {
  // --help or -h anywhere wins, before parsing, so "--help --bogus" still prints the usage and
  // exits 0.
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--help" || std::string_view(argv[i]) == "-h") {
      std::fputs(kUsage.data(), stdout);
      return 0;
    }
  }
  Options options;
  try {
    options = Parse(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ivl-protect-site: %s\n\n%s", e.what(), kUsage.data());
    return 2;
  }
  if (const std::string problem = ivl::ObjectGroupError(); !problem.empty()) {
    std::fprintf(stderr, "ivl-protect-site: %s\n", problem.c_str());
    return 1;
  }
  try {
    // The metabase is written first; if the config part then fails, the metabase change stays and
    // the exit status is still 1.
    if (options.MetabasePart()) WriteMetabase(options);
    if (options.ConfigPart()) WriteConfig(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ivl-protect-site: %s\n", e.what());
    return 1;
  }
  if (options.ConfigPart()) {
    // The rules are saved whatever happens here: the filter compiles what it does not find.
    std::string error;
    // Runs only after a saved config, given the file just written; a failure is only reported,
    // since the web host compiles what it does not find.
    if (!ivl::PrebuildPrefilters(ConfigFile(options), {}, error)) {
      std::fprintf(stderr,
                   "ivl-protect-site: the pattern databases were not compiled (%s); the web "
                   "host compiles them when it starts\n",
                   error.c_str());
    }
  }
  return 0;
}
