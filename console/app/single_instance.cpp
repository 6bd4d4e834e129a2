#include "console/app/single_instance.h"

#include "base/last_error.h"

namespace ivl {

namespace {

// The system text without trailing blanks, line ends and full stops.
std::string MessageWithoutEnd(std::string text) {
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\r' || text.back() == '\n' || text.back() == '.'))
    text.pop_back();
  return text;
}

}  // namespace

SingleInstance SingleInstance::Check(const std::string& name) {
  SingleInstance result;
  if (auto opened = NamedMutex::Open(name)) {
    result.mutex_ = std::move(opened);
    result.outcome_ = Outcome::AlreadyRuns;
    return result;
  }
  auto created = NamedMutex::Create(name);
  if (!created) {
    result.outcome_ = Outcome::CreateFailed;
    result.error_ = "Mutex Create Error: " + MessageWithoutEnd(SysErrorMessageText(GetLastError()));
    return result;
  }
  // Two consoles starting together both miss the open; the second one finds the object made.
  result.outcome_ = created->Existed() ? Outcome::AlreadyRuns : Outcome::First;
  result.mutex_ = std::move(created);
  return result;
}

}  // namespace ivl
