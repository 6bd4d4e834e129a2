// What a last error's code alone cannot say (which process keeps a lock), set right after the
// code; the next SetLastError forgets it. LastErrorMessage includes it.
#pragma once

#include <string>

namespace ivl {

void SetLastErrorDetail(std::string detail);
const std::string& LastErrorDetail();

}  // namespace ivl
