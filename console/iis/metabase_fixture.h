// Test fixture: a metabase file of the test's own in a temporary folder, named by IVL_METABASE.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/metabase/metabase.h"
#include "tests/support/file_text.h"
#include "tests/support/temp_dir.h"

namespace ivl {

class MetabaseFixture : public ::testing::Test {
 protected:
  // Points IVL_METABASE at this test's file before each test, so the code under test reads and
  // writes there. The file exists only once WriteSites runs.
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    setenv("IVL_METABASE", file_.c_str(), 1);
  }
  // Removes the variable so a later test does not inherit it.
  void TearDown() override { unsetenv("IVL_METABASE"); }

  // Writes a metabase whose web service holds the given keys.
  void WriteSites(const std::string& keys) {
    // Overwrites the whole file on each call, wrapping the keys in the LM and W3SVC keys.
    std::ofstream(file_)
        << "<?xml version=\"1.0\"?>\n<MetaBase><Key Name=\"LM\" Class=\"IIsComputer\">"
           "<Key Name=\"W3SVC\" Class=\"IIsWebService\">"
        << keys << "</Key></Key></MetaBase>\n";
  }
  // Loads the file from disk on each call, so it shows what was written rather than the model's
  // state.
  Metabase Stored() const { return Metabase::Load(file_); }
  std::string Bytes() const { return testing::ReadFile(file_); }
  std::string LoadOrder(const std::string& site) const {
    return Stored().Find("/LM/W3SVC/" + site + "/Filters").GetOr("FilterLoadOrder", "<none>");
  }

  static std::string Site(const std::string& id, const std::string& comment,
                          const std::string& inner = "") {
    return "<Key Name=\"" + id +
           "\" Class=\"IIsWebServer\"><Property Name=\"ServerComment\" Value=\"" + comment +
           "\"/>" + inner + "</Key>";
  }
  // Makes one IIsFilter key per comma-separated name, each with FilterPath "/lib/<name>.so". The
  // order string is stored as given and need not match the names.
  static std::string Filters(const std::string& order, const std::string& names) {
    std::string keys;
    size_t pos = 0;
    // For "a,N,b", pos goes 0, 2, 4 and then 6, which ends the loop. An empty list makes no keys,
    // while a trailing comma makes a key with an empty name.
    while (pos <= names.size() && !names.empty()) {
      size_t end = names.find(',', pos);
      if (end == std::string::npos) end = names.size();
      const std::string name = names.substr(pos, end - pos);
      keys.append("<Key Name=\"").append(name).append("\" Class=\"IIsFilter\">");
      keys.append("<Property Name=\"FilterPath\" Value=\"/lib/")
          .append(name)
          .append(".so\"/></Key>");
      pos = end + 1;
    }
    return "<Key Name=\"Filters\" Class=\"IIsFilters\"><Property Name=\"FilterLoadOrder\" "
           "Value=\"" +
           order + "\"/>" + keys + "</Key>";
  }
  static std::string VDir(const std::string& name, const std::string& path,
                          const std::string& inner = "") {
    return "<Key Name=\"" + name +
           "\" Class=\"IIsWebVirtualDir\"><Property Name=\"Path\" Value=\"" + path + "\"/>" +
           inner + "</Key>";
  }
  static std::string WebDir(const std::string& name, const std::string& inner = "") {
    return "<Key Name=\"" + name + "\" Class=\"IIsWebDirectory\">" + inner + "</Key>";
  }

  // dir_ is declared before file_, so it is built first; file_'s initializer uses dir_.path().
  testing::TempDir dir_;
  std::filesystem::path file_ = dir_.path() / "MetaBase.xml";
};

}  // namespace ivl
