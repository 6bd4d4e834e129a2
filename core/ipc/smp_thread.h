// Writer threads that own one named semaphore and append text to a file while holding it.
// Usual use: create once per file, then SetData + RunExecute for each append (synchronous, on
// the calling thread). Start() runs Execute once on the object's own thread instead.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "core/base/stream.h"
#include "core/ipc/shared_semaphore.h"

namespace ivl {

class TSMPThread {
 public:
  using TNotifyEvent = std::function<void()>;
  // Shows one log line (the console's memo).
  using TLogMemo = std::function<void(const std::string& line)>;
  // Runs a step on the main thread and waits for it (the console's synchronize). Unset: the step
  // runs on the calling thread.
  using TSynchronize = std::function<void(const std::function<void()>& step)>;

  // Builds the object (always suspended) and creates or opens the semaphore. CreateError() keeps
  // the last error of that call; ERROR_ACCESS_DENIED raises ivl::Exception
  // "Create Semaphore Fail: Access Deny"; any other failure leaves Semaphore() empty.
  explicit TSMPThread(std::string semaphoreName);
  TSMPThread(const TSMPThread&) = delete;
  TSMPThread& operator=(const TSMPThread&) = delete;
  // Waits for a started thread, then closes the semaphore.
  virtual ~TSMPThread();

  // Runs Execute on the calling thread.
  void RunExecute() { Execute(); }
  // Runs Execute once on a thread of its own (ignored when already started); WaitFor joins it.
  void Start();
  void WaitFor();

  // LogText := GetLogPrefix() + text; with a memo set, appends LogText to it (through the
  // synchronizer) and then calls OnLog.
  void Log(std::string_view text);

  TNotifyEvent OnLog;
  TLogMemo Memo;
  TSynchronize Synchronize;

  NamedSemaphore* Semaphore() const { return semaphore_.get(); }
  uint32_t CreateError() const { return createError_; }
  std::string LogText() const;

 protected:
  virtual void Execute() {}
  virtual std::string GetLogPrefix() { return {}; }
  // The identifier of the thread running Execute (the caller's with RunExecute).
  static uint64_t CurrentThreadID();

 private:
  std::string semaphoreName_;
  SemaphoreHandle semaphore_;
  uint32_t createError_ = 0;
  mutable std::mutex logLock_;
  std::string logText_;
  std::thread thread_;
};

class TSMPFSThread : public TSMPThread {
 public:
  TSMPFSThread(std::string semaphoreName, std::string fileName);

  const std::string& TargetFile() const { return targetFile_; }

 protected:
  std::string targetFile_;
  // Exists only during one write.
  std::unique_ptr<TFileStream> fileStream_;
};

class TSMPWriteFileThread : public TSMPFSThread {
 public:
  using TSMPFSThread::TSMPFSThread;

  void SetData(std::string_view text) { data_.assign(text); }
  const std::string& Data() const { return data_; }

 protected:
  // One append: waits 10 ms for the semaphore (else drops the data silently), appends Data to
  // TargetFile (created when missing) with the file held exclusively, releases the semaphore.
  // File and release errors are logged as "Execute Except Code:" + message.
  void Execute() override;
  // "yy-mm-dd hh:nn:ss - TID (<id>): "
  std::string GetLogPrefix() override;

 private:
  std::string data_;
};

// How long an append waits for the semaphore before it drops its data.
inline constexpr uint32_t kWriteFileSemaphoreWaitMs = 10;

}  // namespace ivl
