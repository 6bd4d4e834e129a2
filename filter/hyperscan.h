// The multi-pattern scanner under the prefilter: Hyperscan (on amd64; elsewhere its fork
// vectorscan, which installs the same library, libhs, with the same interface). Every file of the
// filter reaches the library through this header, and owns its objects through these pointers.
#pragma once

#include <hs.h>

#include <memory>

namespace ivl {

struct THyperscanDatabaseFree {
  void operator()(hs_database_t* db) const { hs_free_database(db); }
};
using TDatabasePtr = std::unique_ptr<hs_database_t, THyperscanDatabaseFree>;

struct THyperscanScratchFree {
  void operator()(hs_scratch_t* scratch) const { hs_free_scratch(scratch); }
};
using TScratchPtr = std::unique_ptr<hs_scratch_t, THyperscanScratchFree>;

}  // namespace ivl
