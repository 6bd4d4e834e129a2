// The on/off parts of a rule set: shell code, exploits, directory traversal and encoding abuse.
// Stored and edited only; the filter does not enforce them. The request-body flags
// (PostData of TShellCode excepted) are set by the rule editor but never saved, loaded or copied.
#pragma once

#include "core/base/kst_base.h"

namespace ivl {

class TShellCode {
 public:
  bool URL = false, Query = false, Header = false, PostData = false;

  void SetDefaults();  // URL, Query, Header on; PostData off
  void SaveToSection(TKSTSection& section) const;
  void LoadFromSection(const TKSTSection& section);  // each flag defaults to true

  friend bool operator==(const TShellCode&, const TShellCode&) = default;
};

class TExploitsProtect {
 public:
  bool DirectoryURL = false, DirectoryQuery = false, DirectoryHeader = false;
  bool DirectoryPostData = false;  // not stored
  bool EncodingURL = false, EncodingQuery = false, EncodingHeader = false;
  bool EncodingPostData = false;  // not stored

  void SetDefaults();  // the three Directory and three Encoding flags on, body flags off
  void SaveToSection(TKSTSection& section) const;
  void LoadFromSection(const TKSTSection& section);  // each stored flag defaults to true

  friend bool operator==(const TExploitsProtect&, const TExploitsProtect&) = default;
};

class TDirectoryTransversal {
 public:
  bool DirectoryURL = false, DirectoryQuery = false, DirectoryHeader = false;
  bool DirectoryPostData = false;  // not stored

  void SetDefaults();  // the three stored flags on, the body flag off
  void SaveToSection(TKSTSection& section) const;
  void LoadFromSection(const TKSTSection& section);  // each stored flag defaults to true

  friend bool operator==(const TDirectoryTransversal&, const TDirectoryTransversal&) = default;
};

class TEncodingAbuse {
 public:
  bool EncodingURL = false, EncodingQuery = false, EncodingHeader = false;
  bool EncodingPostData = false;  // not stored

  void SetDefaults();  // the three stored flags on, the body flag off
  void SaveToSection(TKSTSection& section) const;
  void LoadFromSection(const TKSTSection& section);  // each stored flag defaults to true

  friend bool operator==(const TEncodingAbuse&, const TEncodingAbuse&) = default;
};

}  // namespace ivl
