// The web server's configuration file, laid out as a metabase: a tree of keys, each
// with a name, a class and named properties. Key names match without regard to letter case;
// children keep their stored order.
//
//   <MetaBase>
//     <Key Name="LM" Class="IIsComputer">
//       <Key Name="W3SVC" Class="IIsWebService">
//         <Key Name="1" Class="IIsWebServer">
//           <Property Name="ServerComment" Value="Demo"/>
//           <Property Name="ServerBindings"><Item Value="127.0.0.1:8080:"/></Property>
//           <Key Name="ROOT" Class="IIsWebVirtualDir"><Property Name="Path"
//           Value="/srv/www"/></Key>
//           ...
//
// Saving replaces the file atomically under a lock file, so readers never see half a file and
// writers in different processes take turns; Update() does a whole read-modify-write under it.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "platform/metabase/metabase_key.h"

namespace ivl {

class Metabase {
 public:
  // An empty metabase: only the root.
  Metabase();
  Metabase(Metabase&&) noexcept;
  Metabase& operator=(Metabase&&) noexcept;
  ~Metabase();

  // Reads the file; a missing file gives an empty metabase. Throws EMetabaseError when the
  // file cannot be read or is not a metabase.
  static Metabase Load(const std::filesystem::path& file);
  static Metabase Parse(std::string_view xml);
  // A separate copy of everything.
  Metabase Clone() const;

  // Writes the whole metabase to `file` (atomic, under the file's lock).
  void Save(const std::filesystem::path& file) const;
  std::string ToXml() const;

  // Under the file's lock: loads it, lets `edit` change it, saves it. Nothing is written when
  // `edit` throws (the exception goes on to the caller).
  static void Update(const std::filesystem::path& file, const std::function<void(Metabase&)>& edit);

  MetabaseKey Root() const;
  // "/LM/W3SVC/1" (letter case free; "/" is the root); invalid when missing.
  MetabaseKey Find(std::string_view path) const;
  // Creates the last key of `path` with that class; its parent must exist.
  // Throws EMetabaseError when the parent is missing or the key exists.
  MetabaseKey Create(std::string_view path, std::string_view cls);
  // Like Create, but makes missing parents too (with an empty class) and returns an
  // existing key unchanged.
  MetabaseKey Ensure(std::string_view path, std::string_view cls);
  // Removes the key and everything below it; false when it does not exist.
  bool Delete(std::string_view path);

 private:
  std::unique_ptr<pugi::xml_document> doc_;
};

// Where the web host and the console find the metabase: $IVL_METABASE, or
// "/etc/ironveil/MetaBase.xml".
std::filesystem::path DefaultMetabasePath();

}  // namespace ivl
