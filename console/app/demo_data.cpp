/*
 * Writes a fixed demo console folder. It contains a metabase text listing the requested number of
 * sites, an attack log whose records are computed from their index, and an update history, plus
 * copies of the language and help folders. Every value comes from loop counters and constant
 * tables, so two runs give identical files.
 */
#include "console/app/demo_data.h"

#include <array>
#include <filesystem>
#include <fstream>

#include "console/update/update_info.h"
#include "core/base/date_time.h"

namespace ivl {

namespace {

// Must match kLogFieldSeparator in attack_log.h, or SplitLogLine would reject every line as having
// too few fields.
constexpr std::string_view kSep = " |<D>| ";

// The last three fields of a log line, written in the order type, detail, code.
struct AttackKind {
  const char* code;
  const char* type;
  const char* detail;
};

// As the filter writes them with its English texts.
constexpr std::array<AttackKind, 7> kKinds{{
    {"C07", "SQL Injection", "SQL injection in the query string \"id=1' or '1'='1\""},
    {"C04", "Keyword", "Keyword found in the URL \"/cgi-bin/cmd.exe\""},
    {"C05", "HTTP Method", "Forbidden HTTP method \"PROPFIND\""},
    {"C02", "Directory", "Access outside the locked folders \"/SRV/WWW/SITE1-OLD/BACKUP.TAR\""},
    {"C07", "SQL Injection", "SQL injection in the query string \"q=1;drop table users--\""},
    {"C04", "Keyword", "Keyword found in the query string \"file=../../etc/passwd\""},
    {"C04", "Keyword", "Keyword found in the headers \"sqlmap\" "},
}};

constexpr std::array<const char*, 3> kSiteNames{"Default Web Site", "Shop", "Intranet"};

// Sites past the three named ones are numbered from one: index 3 gives "Site 4".
std::string SiteName(int i) {
  return i < static_cast<int>(kSiteNames.size()) ? kSiteNames[static_cast<size_t>(i)]
                                                 : "Site " + std::to_string(i + 1);
}

}  // namespace

// Each site i gets key id i+1, port 8080+i and a root path ending in its id; each site key is
// closed at the end of its turn, and the return closes the two outer keys.
std::string DemoMetabase(int count) {
  std::string xml =
      "<?xml version=\"1.0\"?>\n<MetaBase><Key Name=\"LM\" Class=\"IIsComputer\">"
      "<Key Name=\"W3SVC\" Class=\"IIsWebService\">";
  for (int i = 0; i < count; ++i) {
    const std::string id = std::to_string(i + 1);
    xml += "<Key Name=\"" + id +
           "\" Class=\"IIsWebServer\"><Property Name=\"ServerComment\" Value=\"" + SiteName(i) +
           "\"/><Property Name=\"ServerBindings\" Value=\"127.0.0.1:" + std::to_string(8080 + i) +
           ":\"/>";
    xml +=
        "<Key Name=\"ROOT\" Class=\"IIsWebVirtualDir\"><Property Name=\"Path\" "
        "Value=\"/srv/www/site" +
        id + "\"/></Key>";
    // Only the first site carries the filter keys.
    if (i == 0)
      xml +=
          "<Key Name=\"Filters\" Class=\"IIsFilters\"><Property Name=\"FilterLoadOrder\" "
          "Value=\"CV_VORNEX\"/>"
          "<Key Name=\"CV_VORNEX\" Class=\"IIsFilter\"><Property Name=\"FilterPath\" "
          "Value=\"CV_VORNEX.so\"/></Key></Key>";
    xml += "</Key>";
  }
  return xml + "</Key></Key></MetaBase>\n";
}

void WriteDemoData(const std::string& root, const std::string& languageDir,
                   const std::string& helpDir, const DemoDataSizes& sizes) {
  namespace fs = std::filesystem;
  const fs::path program = fs::path(root) / "program";
  fs::create_directories(program);
  // The metabase goes in the root, beside program; the temporary stream writes and closes at the
  // end of the statement.
  std::ofstream(fs::path(root) / "MetaBase.xml") << DemoMetabase(sizes.sites);

  // Attack records of the last days, oldest first, as the log-drain service appends them.
  std::ofstream log(program / "IVLTransDBFile.db", std::ios::binary | std::ios::trunc);
  const TDateTime first = TDateTime::Encode({2026, 11, 20, 8, 0, 0, 0});
  // The kind index (i*5 + i/7) % 7 spreads the kinds: i=0 gives 0, i=1 gives 5, i=2 gives 3, and
  // i=7 gives (35+1)%7 = 1.
  for (int i = 0; i < sizes.attackRecords; ++i) {
    const AttackKind& kind =
        kKinds[static_cast<size_t>((i * 5 + i / 7) % static_cast<int>(kKinds.size()))];
    // Every fifth record (i = 0, 5, 10 and so on) goes to the second site's port 8081, the rest to
    // 8080.
    const int site = (i % 5 == 0) ? 1 : 0;
    // Times count in days, so each record lies 0.0731 days, about an hour and three quarters,
    // after the one before.
    const TDateTime at(first.Value() + i * 0.0731);
    // The address's last part runs from 2 to 51; each line ends in CR LF, as TAttackLog writes
    // them.
    log << "localhost" << kSep << 8080 + site << kSep << at.Format(kDateTimePattern) << kSep
        << "10.0.0." << 2 + (i * 37) % 50 << kSep << kind.type << kSep << kind.detail << kSep
        << kind.code << "\r\n";
  }

  TUpdateInfo history;
  history.SetVersion("2.4.1");
  history.SetLastDate(TDateTime::Encode({2026, 12, 10, 0, 0, 0, 0}));
  history.SetLastTime(TDateTime(12600.5 / 86400.0));  // 03:30
  // Records alternate between two rule files; the version 2.(i/2).i gives 2.1.3 for i=3, and each
  // date lies three days after the one before.
  for (int i = 0; i < sizes.updateRecords; ++i) {
    TUpdateRecord& record = history.AddRecord();
    record.SetFileName(i % 2 == 0 ? "rules/sql_injection.dat" : "rules/keywords.dat");
    record.SetFileVer("2." + std::to_string(i / 2) + "." + std::to_string(i));
    record.SetDate(TDateTime::Encode({2026, 11, 1 + i * 3, 0, 0, 0, 0}));
    record.SetTime(TDateTime(12600.5 / 86400.0));
  }
  history.SaveToFile((program / kUpdateInfoFileName).string());

  // A missing or empty source is skipped. The old target is removed first, because copying a file
  // onto an existing one without an overwrite option fails.
  const auto copyFolder = [&](const std::string& from, const char* to) {
    if (from.empty() || !fs::is_directory(from)) return;
    fs::remove_all(program / to);
    fs::copy(from, program / to, fs::copy_options::recursive);
  };
  copyFolder(languageDir, "Language");
  copyFolder(helpDir, "Help");
}

}  // namespace ivl
