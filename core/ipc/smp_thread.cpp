/*
 * Runs appends to a shared file under a named semaphore. The constructor creates or opens the
 * semaphore and keeps that call's last error, throwing only on access denial. Execute runs either
 * on the caller's thread (RunExecute) or once on its own thread (Start, joined by WaitFor and the
 * destructor). Log keeps the newest prefixed line under a mutex and passes it to Memo, through
 * Synchronize when one is set. The write-file Execute waits briefly for the semaphore, appends
 * data_, closes the file and then releases.
 */
#include "core/ipc/smp_thread.h"

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <exception>

#include "base/last_error.h"

namespace ivl {

// --- TSMPThread ---

TSMPThread::TSMPThread(std::string semaphoreName) : semaphoreName_(std::move(semaphoreName)) {
  CreateSharedSemaphore(semaphore_, semaphoreName_);
  // Read right after the create so that it is that call's error: ERROR_ALREADY_EXISTS when another
  // handle already made the semaphore.
  createError_ = GetLastError();
  if (!semaphore_ && createError_ == ERROR_ACCESS_DENIED)
    throw Exception("Create Semaphore Fail: Access Deny");
}

// A started thread is joined before the semaphore handle member is destroyed.
TSMPThread::~TSMPThread() { WaitFor(); }

void TSMPThread::Start() {
  if (thread_.joinable()) return;
  thread_ = std::thread([this] { Execute(); });
}

void TSMPThread::WaitFor() {
  // Joining from the thread itself would throw std::system_error, so that call is skipped.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void TSMPThread::Log(std::string_view text) {
  std::string line = GetLogPrefix();
  line.append(text);
  {
    // The lock guards logText_ because LogText can be read from another thread while Execute logs.
    std::lock_guard lock(logLock_);
    logText_ = line;
  }
  if (!Memo) return;
  const auto step = [this, &line] {
    Memo(line);
    if (OnLog) OnLog();
  };
  // Step captures line by reference, which holds because Synchronize waits for the step to finish.
  if (Synchronize) {
    Synchronize(step);
  } else {
    step();
  }
}

std::string TSMPThread::LogText() const {
  std::lock_guard lock(logLock_);
  return logText_;
}

uint64_t TSMPThread::CurrentThreadID() { return static_cast<uint64_t>(::gettid()); }

// --- TSMPFSThread ---

TSMPFSThread::TSMPFSThread(std::string semaphoreName, std::string fileName)
    : TSMPThread(std::move(semaphoreName)), targetFile_(std::move(fileName)) {}

// --- TSMPWriteFileThread ---

void TSMPWriteFileThread::Execute() {
  NamedSemaphore* semaphore = Semaphore();
  // Writers never queue behind a holder: the data is dropped when the file is busy.
  if (semaphore == nullptr || semaphore->Wait(kWriteFileSemaphoreWaitMs) != WaitResult::Signaled)
    return;
  try {
    std::exception_ptr fileError;
    try {
      struct stat st {};
      // An existing file is opened exclusively and a missing one is created; the seek to the end
      // makes both cases append.
      if (::stat(targetFile_.c_str(), &st) == 0) {
        fileStream_ = std::make_unique<TFileStream>(targetFile_, fmOpenWrite | fmShareExclusive);
      } else {
        fileStream_ = std::make_unique<TFileStream>(targetFile_, fmCreate);
      }
      fileStream_->Seek(0, soEnd);
      fileStream_->WriteBuffer(data_);
    } catch (...) {
      fileError = std::current_exception();
    }
    // The file is closed before the release, so the next holder finds the append complete.
    fileStream_.reset();
    // Released exactly once, whatever the file did; a failed release replaces the file's error.
    if (!semaphore->Release()) throw Exception("Release Semaphore Fail: " + LastErrorMessage());
    // The file's error is rethrown only after the release, and the catch below logs it.
    if (fileError) std::rethrow_exception(fileError);
  } catch (const std::exception& e) {
    Log(std::string("Execute Except Code:") + e.what());
  }
}

std::string TSMPWriteFileThread::GetLogPrefix() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char stamp[32];
  // Two-digit year, 24-hour clock; the result looks like "<stamp> - TID (1234): ".
  std::strftime(stamp, sizeof stamp, "%y-%m-%d %H:%M:%S", &local);
  return std::string(stamp) + " - TID (" + std::to_string(CurrentThreadID()) + "): ";
}

}  // namespace ivl
