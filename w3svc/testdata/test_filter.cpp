// A filter for the host's tests. It writes what it sees to the file named by
// IVL_TEST_FILTER_LOG ("<pid> <event> ..." lines) and answers some URLs itself:
//   /block...     the block page bytes through WriteClient, then SF_STATUS_REQ_FINISHED
//   /vars...      a response listing server variables (and whether the size protocol held)
//   /pid          a response holding the worker's process id (/pid-busy: after half a second
//                 in which the worker does nothing else)
//   /error        SF_STATUS_REQ_ERROR
//   URL map of /mapblock...  the block page; of /remap...  the physical path becomes /etc/passwd;
//   of /sibling...  the physical path moves to a sibling of the site folder sharing its prefix
//   (/siblingfile... to a file beside it whose name continues the folder's name); of a URL
//   holding "swap": IVL_TEST_FILTER_SWAP names a path and a target ("PATH=TARGET"); what is at
//   the path is moved to PATH.old and a link to the target takes its place, as another process
//   might do between the check of a file and its open
// Built a second time with IVL_TEST_FILTER_REFUSES, whose GetFilterVersion answers FALSE.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/isapi/http_filter.h"

using namespace ivl::isapi;

namespace {

void Log(const std::string& event) {
  const char* path = std::getenv("IVL_TEST_FILTER_LOG");
  if (!path) return;
  std::string line = std::to_string(::getpid()) + " " + event + "\n";
  int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  [[maybe_unused]] ssize_t n = ::write(fd, line.data(), line.size());
  ::close(fd);
}

// The two-call protocol; `ok` turns false when the host breaks it.
template <typename Getter>
std::string Read(Getter get, const char* name, bool& ok) {
  DWORD size = 0;
  errno = 0;
  if (get(name, nullptr, &size) != kFalse) ok = false;
  if (size == 0) return "<none:" + std::to_string(errno) + ">";
  if (errno != ENOBUFS) ok = false;
  std::string value(size, '\0');
  DWORD small = size - 1;
  if (size > 1 && get(name, value.data(), &small) != kFalse) ok = false;
  DWORD room = size;
  if (get(name, value.data(), &room) != kTrue || room != size || value[size - 1] != '\0')
    ok = false;
  value.resize(size - 1);
  return value;
}

void Answer(HTTP_FILTER_CONTEXT* pfc, const std::string& bytes) {
  DWORD n = static_cast<DWORD>(bytes.size());
  pfc->WriteClient(pfc, bytes.data(), &n, 0);
}

std::string Response(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

constexpr const char* kBlockPage = "HTTP/1.1 404\r\n\r\n\r\nBLOCKED BY TEST FILTER\r\n";

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

void SwapLink() {
  const char* setting = std::getenv("IVL_TEST_FILTER_SWAP");
  if (!setting) return;
  const std::string text = setting;
  const size_t equal = text.find('=');
  if (equal == std::string::npos) return;
  const std::string path = text.substr(0, equal);
  const std::string fresh = path + ".new";
  ::unlink(fresh.c_str());
  if (::symlink(text.substr(equal + 1).c_str(), fresh.c_str()) != 0) return;
  ::rename(path.c_str(), (path + ".old").c_str());  // a folder: a link cannot replace it
  ::rename(fresh.c_str(), path.c_str());
}

}  // namespace

extern "C" {

BOOL GetFilterVersion(HTTP_FILTER_VERSION* version) {
  Log("version");
#ifdef IVL_TEST_FILTER_REFUSES
  (void)version;
  errno = EACCES;  // why it refuses, as far as a host can learn it
  return kFalse;
#else
  std::strncpy(version->lpszFilterDesc, "TEST_FILTER", SF_MAX_FILTER_DESC_LEN - 1);
  version->dwFlags = SF_NOTIFY_ORDER_HIGH | SF_NOTIFY_PREPROC_HEADERS | SF_NOTIFY_URL_MAP;
  return kTrue;
#endif
}

DWORD HttpFilterProc(HTTP_FILTER_CONTEXT* pfc, DWORD notificationType, void* notification) {
  bool ok = true;
  auto var = [pfc](const char* name, void* buffer, DWORD* size) {
    return pfc->GetServerVariable(pfc, name, buffer, size);
  };
  if (notificationType == SF_NOTIFY_PREPROC_HEADERS) {
    auto* headers = static_cast<HTTP_FILTER_PREPROC_HEADERS*>(notification);
    auto header = [pfc, headers](const char* name, void* buffer, DWORD* size) {
      return headers->GetHeader(pfc, name, buffer, size);
    };
    std::string method = Read(header, "METHOD", ok);
    std::string url = Read(header, "URL", ok);
    Log("preproc " + method + " " + url);
    if (StartsWith(url, "/block")) {
      Answer(pfc, kBlockPage);
      return SF_STATUS_REQ_FINISHED;
    }
    if (StartsWith(url, "/pid")) {
      if (StartsWith(url, "/pid-busy")) ::usleep(500'000);
      Answer(pfc, Response(std::to_string(::getpid())));
      return SF_STATUS_REQ_FINISHED;
    }
    if (StartsWith(url, "/error")) return SF_STATUS_REQ_ERROR;
    if (StartsWith(url, "/vars")) {
      std::string body;
      for (const char* name :
           {"INSTANCE_ID", "SCRIPT_NAME", "SERVER_NAME", "SERVER_PORT", "REMOTE_ADDR",
            "QUERY_STRING", "HTTP_USER_AGENT", "NO_SUCH_VARIABLE"}) {
        body += std::string(name) + "=" + Read(var, name, ok) + "\n";
      }
      body += "Host:=" + Read(header, "Host:", ok) + "\n";
      body += "ALL_RAW=" + Read(var, "ALL_RAW", ok);
      body = std::string("PROTOCOL=") + (ok ? "ok" : "broken") + "\n" + body;
      Answer(pfc, Response(body));
      return SF_STATUS_REQ_FINISHED;
    }
  } else if (notificationType == SF_NOTIFY_URL_MAP) {
    auto* map = static_cast<HTTP_FILTER_URL_MAP*>(notification);
    std::string url = map->pszURL;
    Log(std::string("urlmap ") + url + " " + map->pszPhysicalPath + " " +
        Read(var, "INSTANCE_ID", ok));
    if (StartsWith(url, "/mapblock")) {
      Answer(pfc, kBlockPage);
      return SF_STATUS_REQ_FINISHED;
    }
    if (url.find("swap") != std::string::npos) SwapLink();
    if (StartsWith(url, "/remap"))
      std::strncpy(map->pszPhysicalPath, "/etc/passwd", map->cbPathBuff - 1);
    if (StartsWith(url, "/siblingfile")) {
      // <site>/siblingfile.htm becomes <site>2secret.txt: a file beside the site whose name
      // continues the folder's name, so a prefix test without the separator takes it for
      // site/secret.txt.
      std::string physical = map->pszPhysicalPath;
      physical = physical.substr(0, physical.rfind('/')) + "2secret.txt";
      std::strncpy(map->pszPhysicalPath, physical.c_str(), map->cbPathBuff - 1);
    } else if (StartsWith(url, "/sibling")) {
      // <site>/sibling.htm becomes <site>2/secret.txt: a folder beside the site sharing its name.
      std::string physical = map->pszPhysicalPath;
      physical = physical.substr(0, physical.rfind('/')) + "2/secret.txt";
      std::strncpy(map->pszPhysicalPath, physical.c_str(), map->cbPathBuff - 1);
    }
  }
  return SF_STATUS_REQ_NEXT_NOTIFICATION;
}

BOOL TerminateFilter(DWORD) {
  Log("terminate");
  return kTrue;
}

}  // extern "C"
