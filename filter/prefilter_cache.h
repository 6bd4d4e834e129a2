// Compiled prefilter databases kept as files in a folder (the runtime directory): the workers that
// start together on the same rules compile them once, and a restart with unchanged rules not at
// all. A file is used only for exactly the expressions, compile flags, Hyperscan version and
// processor it was written for, and only when this user wrote it and no one else may change it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "filter/prefilter_compile.h"

namespace ivl {

using TCompileParts = std::function<void(std::vector<TPrefilterPart>&)>;

// Gives every part its database and leaves in its ids the rules the database covers: read from
// Folder when a file there was written for these parts, else made by Compile and then written
// there for the next process. A process that finds another compiling the same parts waits for
// it. Without a folder, or when the folder cannot be used, this is Compile alone. True when the
// databases were read.
bool LoadOrCompileParts(const std::string& folder, unsigned flags, std::vector<TPrefilterPart>& parts,
                        const TCompileParts& compile);

}  // namespace ivl
