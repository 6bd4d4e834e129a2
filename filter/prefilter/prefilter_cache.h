// Compiled prefilter databases kept as files in a folder (the runtime directory), one file a part:
// the workers that start together on the same rules compile them once, a restart with unchanged
// rules not at all, and one after an edit only the parts the edit touched. A file holds its
// database laid out ready to scan, so every worker maps the same file read-only and the database
// is in memory once however many workers use it. A file is used only for exactly the expressions,
// compile flags, Hyperscan version and processor it was written for, and only when this user
// or root wrote it and no one else may change it; it is readable by the objects' group.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "filter/prefilter/prefilter_compile.h"

namespace ivl {

// Compiles the parts it is given; false when it would not (they are left without databases and
// nothing is written for them).
using TCompileParts = std::function<bool(std::vector<TPrefilterPart>&)>;

// How LoadOrCompileParts came by the databases.
struct TPartsLoaded {
  size_t read = 0;      // parts read from the folder
  size_t compiled = 0;  // parts Compile made
};

// Gives every part its database and leaves in its expressions and ids those the database took
// (its rules stay as they were, also for a database read from a file): read from
// Folder when a file there was written for the part, else made by Compile (the parts missing,
// together), written there for the next process and read back from there. A process that finds
// another compiling the same parts waits for it. Without a folder, or when the folder cannot be
// used, this is Compile alone.
TPartsLoaded LoadOrCompileParts(const std::string& folder, unsigned flags,
                                std::vector<TPrefilterPart>& parts, const TCompileParts& compile);

}  // namespace ivl
