// The multi-pattern scanner under the prefilter: Hyperscan (on amd64; elsewhere its fork
// vectorscan, which installs the same library, libhs, with the same interface). This is the one
// file that includes the library's header (cmake/check_layers.cmake holds every other to it); the
// files that call the library include this one and own its objects through these pointers.
#pragma once

#include <hs.h>

#include <memory>

namespace ivl {

// Frees a database this process compiled or read; one that lies in a mapped file is left to the
// mapping, which goes with the last database in it.
struct THyperscanDatabaseFree {
  std::shared_ptr<const void> mapping;
  void operator()(hs_database_t* db) const {
    if (mapping == nullptr) hs_free_database(db);
  }
};
using TDatabasePtr = std::unique_ptr<hs_database_t, THyperscanDatabaseFree>;

struct THyperscanScratchFree {
  void operator()(hs_scratch_t* scratch) const { hs_free_scratch(scratch); }
};
using TScratchPtr = std::unique_ptr<hs_scratch_t, THyperscanScratchFree>;

}  // namespace ivl
