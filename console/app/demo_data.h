// A console folder on made-up data, for looking at the console without a web server of one's own
// (`./ironveil console`, `./ironveil shots`): three sites in a metabase, a few hundred attack
// records and an update history.
#pragma once

#include <string>

namespace ivl {

struct DemoDataSizes {
  int sites = 3;
  int attackRecords = 300;
  int updateRecords = 8;
};

// Writes Root/MetaBase.xml and, in Root/program/, "IVLTransDBFile.db" and "RAZUpdateInfo.dat";
// copies LanguageDir and HelpDir (when given) to Root/program/Language and Root/program/Help.
// The data is the same on every call (no clock, no randomness).
void WriteDemoData(const std::string& root, const std::string& languageDir,
                   const std::string& helpDir, const DemoDataSizes& sizes = {});

// The metabase text of Count sites "1".."Count"; site 1 carries the request filter.
std::string DemoMetabase(int count);

}  // namespace ivl
