// One console per machine: the console holds the named mutex "Corvane Ironveil Controler" while it
// runs. A named object lives in the shared runtime folder, so a console of any user is seen.
#pragma once

#include <memory>
#include <string>

#include "platform/ipc/named_mutex.h"

namespace ivl {

inline constexpr const char* kInstanceMutexName = "Corvane Ironveil Controler";

class SingleInstance {
 public:
  enum class Outcome {
    First,         // this process now holds the mutex
    AlreadyRuns,   // another console holds it
    CreateFailed,  // neither opened nor created; error() tells why
  };

  // Opens the mutex (another console runs) or creates it. A creation that finds the mutex made
  // by a console starting at the same moment also counts as already running.
  static SingleInstance Check(const std::string& name = kInstanceMutexName);

  Outcome outcome() const { return outcome_; }
  // True when the console must not start.
  bool mustNotStart() const { return outcome_ != Outcome::First; }
  // "Mutex Create Error: " + the system's text, when the creation failed.
  const std::string& error() const { return error_; }

 private:
  Outcome outcome_ = Outcome::CreateFailed;
  std::string error_;
  std::unique_ptr<NamedMutex> mutex_;
};

}  // namespace ivl
