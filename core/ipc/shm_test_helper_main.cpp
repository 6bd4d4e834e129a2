// Child process for the shared-memory tests: each mode plays one party of the segment.
//   writer <segment> <id> <count> <length>  append records "W<id>|<seq>|...\r\n" of <length> bytes
//   drain <segment> <file> <bytes>          move the segment to <file> until it holds <bytes>
//   hold <segment>                          take the mutex, write "partial\r\n", say "L", wait
//   peek <segment>                          print what a second instance sees
//   append <segment> <text>                 one write under the mutex; prints the result
//   die <segment>                           create the segment, write "stale", say "R", SIGKILL
//   pair-writer <segment> <first> <next>...  append <first>, say "ready", wait for a line on
//                                           stdin, append each <next>; prints what it is told
//   pair-drain <segment> <file> <bytes> <all> drain until <file> holds <bytes>, say "ready",
//                                           wait for a line on stdin, drain until it holds <all>
//   self die-writing <segment> <text>            start writing <text> under the mutex and die by
//   SIGKILL
//                                           just before its bytes are copied
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "base/last_error.h"
#include "core/ipc/shared_memory_stream.h"

namespace {

using ivl::TSharedMemoryStream;

bool Owns(uint8_t result) { return result == ivl::wrSignaled || result == ivl::wrAbandoned; }

void Say(const char* text) {
  if (::write(STDOUT_FILENO, text, std::strlen(text)) < 0) std::_Exit(90);
}

std::string Record(int id, int seq, int length) {
  char head[32];
  std::snprintf(head, sizeof head, "W%d|%06d|", id, seq);
  std::string record(head);
  const char fill = static_cast<char>('a' + (id + seq) % 26);
  while (static_cast<int>(record.size()) < length - 2) record.push_back(fill);
  record += "\r\n";
  return record;
}

int Writer(const char* segment, int id, int count, int length) {
  TSharedMemoryStream stream(segment, ivl::kIronveilMapFileCapacity);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int seq = 0; seq < count; ++seq) {
    const std::string record = Record(id, seq, length);
    while (true) {
      if (std::chrono::steady_clock::now() > deadline) return 3;
      // The filter's wait; a time-out or a full segment would drop the record there, here the
      // writer tries again so that every record can be accounted for.
      if (!Owns(stream.BeginAccess(500))) continue;
      const int32_t n = stream.Write(record.data(), static_cast<int32_t>(record.size()));
      if (!stream.EndAccess()) return 4;
      if (n == static_cast<int32_t>(record.size())) break;
      if (n != 0) return 5;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  return 0;
}

long FileSize(const char* path) {
  struct stat st {};
  return ::stat(path, &st) == 0 ? static_cast<long>(st.st_size) : 0;
}

int Drain(const char* segment, const char* file, long expected) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (FileSize(file) < expected) {
    if (std::chrono::steady_clock::now() > deadline) return 3;
    {
      // A short-lived instance per tick, as the service has.
      TSharedMemoryStream stream(segment, ivl::kIronveilMapFileCapacity);
      if (!Owns(stream.BeginAccess())) return 4;
      if (stream.GetSize() > 0) {
        stream.SaveToFile(file);
        stream.Clear();
      }
      stream.EndAccess();
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return FileSize(file) == expected ? 0 : 5;
}

int Hold(const char* segment) {
  TSharedMemoryStream stream(segment, ivl::kIronveilMapFileCapacity);
  if (!Owns(stream.BeginAccess())) return 3;
  stream.Write("partial\r\n", 9);
  Say("L\n");
  while (true) ::pause();
}

int Peek(const char* segment) {
  TSharedMemoryStream stream(segment, ivl::kIronveilMapFileCapacity);
  const uint32_t error = ivl::GetLastError();
  if (!Owns(stream.BeginAccess(5000))) return 3;
  const std::string data(reinterpret_cast<const char*>(stream.Memory()),
                         static_cast<size_t>(std::max(0, stream.HeaderSize())));
  std::printf("state=%d error=%u size=%d position=%d capacity=%d data=%s\n", stream.State(), error,
              stream.HeaderSize(), stream.HeaderPosition(), stream.HeaderCapacity(), data.c_str());
  std::fflush(stdout);
  stream.EndAccess();
  return 0;
}

int Append(const char* segment, const char* text) {
  TSharedMemoryStream stream(segment, ivl::kIronveilMapFileCapacity);
  stream.OnDamage = [](std::string_view damage) {
    std::printf("damage: %.*s\n", static_cast<int>(damage.size()), damage.data());
  };
  const uint8_t access = stream.BeginAccess(5000);
  if (!Owns(access)) return 3;
  const int32_t n = stream.Write(text, static_cast<int32_t>(std::strlen(text)));
  stream.EndAccess();
  std::printf("access=%d written=%d\n", access, n);
  std::fflush(stdout);
  return 0;
}

int Die(const char* segment) {
  TSharedMemoryStream stream(segment, ivl::kIronveilMapFileCapacity);
  stream.BeginAccess();
  stream.Write("stale", 5);
  stream.EndAccess();
  Say("R\n");
  ::raise(SIGKILL);
  return 3;
}

int DieWriting(const char* segment, const char* text) {
  TSharedMemoryStream stream(segment, ivl::kIronveilMapFileCapacity);
  stream.OnWriteCopy = [] { ::raise(SIGKILL); };
  if (!Owns(stream.BeginAccess(5000))) return 3;
  stream.Write(text, static_cast<int32_t>(std::strlen(text)));
  return 4;
}

// Settles a committed drain and is killed at the count-th time it reaches step.
int DieSettling(const char* segment, const std::string& step, int count) {
  TSharedMemoryStream stream(segment, ivl::kIronveilMapFileCapacity);
  int seen = 0;
  stream.OnSettleStep = [&](std::string_view at) {
    if (at == step && ++seen == count) ::raise(SIGKILL);
  };
  if (!Owns(stream.BeginAccess(5000))) return 3;
  stream.Settle();
  return 4;
}

}  // namespace

void TellDamage(TSharedMemoryStream& stream) {
  stream.OnDamage = [](std::string_view damage) {
    std::printf("damage: %.*s\n", static_cast<int>(damage.size()), damage.data());
    std::fflush(stdout);
  };
}

bool ReadyAndWait() {
  Say("ready\n");
  char line[16];
  return std::fgets(line, sizeof line, stdin) != nullptr;
}

int PairWriter(const char* segment, int count, char** records) {
  TSharedMemoryStream stream(segment, ivl::kIronveilMapFileCapacity);
  TellDamage(stream);
  if (stream.AppendRecord(records[0], 500) != ivl::TAppendResult::Appended) return 3;
  if (!ReadyAndWait()) return 4;
  for (int i = 1; i < count; ++i)
    if (stream.AppendRecord(records[i], 500) != ivl::TAppendResult::Appended) return 5;
  return 0;
}

int PairDrain(const char* segment, const char* file, long bytes, long all) {
  TSharedMemoryStream stream(segment, ivl::kIronveilMapFileCapacity);
  TellDamage(stream);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  const auto drainUntil = [&](long size) {
    while (FileSize(file) < size) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      if (Owns(stream.BeginAccess(500))) {
        if (stream.GetSize() > 0) {
          stream.SaveToFile(file);
          stream.Clear();
        }
        stream.EndAccess();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  };
  if (!drainUntil(bytes)) return 3;
  if (!ReadyAndWait()) return 4;
  return drainUntil(all) ? 0 : 5;
}

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string mode = argv[1];
  const char* segment = argv[2];
  try {
    if (mode == "writer" && argc == 6)
      return Writer(segment, std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
    if (mode == "drain" && argc == 5) return Drain(segment, argv[3], std::atol(argv[4]));
    if (mode == "hold") return Hold(segment);
    if (mode == "peek") return Peek(segment);
    if (mode == "append" && argc == 4) return Append(segment, argv[3]);
    if (mode == "die") return Die(segment);
    if (mode == "pair-writer" && argc >= 4) return PairWriter(segment, argc - 3, argv + 3);
    if (mode == "pair-drain" && argc == 6)
      return PairDrain(segment, argv[3], std::atol(argv[4]), std::atol(argv[5]));
    if (mode == "die-writing" && argc == 4) return DieWriting(segment, argv[3]);
    if (mode == "die-settling" && argc == 5)
      return DieSettling(segment, argv[3], std::atoi(argv[4]));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 10;
  }
  return 2;
}
