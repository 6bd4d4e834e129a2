// Opens a file of a site for reading so that the open itself can never leave the site's folder:
// ".." and absolute symbolic links or links that climb out of the folder are refused by the
// kernel during the lookup, so a link swapped in meanwhile cannot redirect it either.
#pragma once

#include <string>

#include "base/unique_fd.h"

namespace ivl {

// `relative` has no leading "/"; "" opens the folder itself. On failure the descriptor is
// invalid and errno says why (ENOENT, ENOTDIR, EACCES; EXDEV or ELOOP for a path that
// would leave `root`).
UniqueFd OpenBeneath(const std::string& root, const std::string& relative);

// True when errno after OpenBeneath means "outside the folder".
bool IsEscapeError(int error);

}  // namespace ivl
