#include "w3svc/file_response.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "core/diag/debug_trace.h"
#include "w3svc/host_responses.h"
#include "w3svc/mime_types.h"

namespace ivl {

namespace {

// A small file goes out with its head in one write; a larger one with sendfile.
constexpr std::uint64_t kSmallFile = 64 * 1024;

}  // namespace

std::optional<MappedUrl> RemapPhysical(const SiteConfig& site, const std::string& physical) {
  for (const VirtualDir& v : site.vdirs) {
    const std::string& root = v.physical;
    if (root == "/" || physical == root ||
        (physical.size() > root.size() && physical.compare(0, root.size(), root) == 0 &&
         physical[root.size()] == '/')) {
      MappedUrl m;
      m.vdir = &v;
      std::string_view rest(physical);
      rest.remove_prefix(std::min(physical.size(), root == "/" ? std::size_t{1} : root.size() + 1));
      m.relative = std::string(rest);
      m.physical = physical;
      return m;
    }
  }
  return std::nullopt;
}

LocatedFile OpenMapped(const SiteFolders& folders, MappedUrl& map, std::string& real) {
  LocatedFile file = OpenLocated(folders.Find(map.vdir), map.vdir->physical,
                                 folders.RealPath(map.vdir), map.relative, real);
  if (!file.linked) return file;
  if (!map.relative.empty() && map.relative.back() == '/' && !real.empty()) real.push_back('/');
  map.relative.swap(real);
  const std::string& root = map.vdir->physical;
  map.physical.assign(root);
  if (root != "/") map.physical.push_back('/');
  map.physical.append(map.relative);
  return file;
}

FileResponder::Answer FileResponder::Prepare(const MappedUrl& map, const RequestInfo& request,
                                             const SiteFolders& folders, unsigned version,
                                             bool keepAlive, bool headOnly, LocatedFile* opened,
                                             bool locateDoc) {
  Answer answer;
  const std::string& root = map.vdir->physical;
  const int rootFd = folders.Find(map.vdir);
  auto open = [&](const std::string& relative) {
    return rootFd >= 0 ? OpenBeneath(rootFd, root, relative) : OpenBeneath(root, relative);
  };
  std::string_view relative = map.relative;
  UniqueFd fd;
  int error = 0;
  if (opened) {
    fd = std::move(opened->fd);
    error = opened->error;
  } else {
    fd = open(map.relative);
    error = fd.Valid() ? 0 : errno;
  }
  struct stat st {};
  if (fd.Valid() && ::fstat(fd.Get(), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::string_view path = TargetPath(request.target);
    if (path.empty() || path.back() != '/') {
      // A folder is addressed with its trailing slash, so relative links in its page resolve.
      // The location is built from the decoded path with its leading slashes folded: "//host"
      // must not send the browser to another site.
      answer.status = 301;
      answer.location = EncodeUrlPath(request.scriptName);
      if (answer.location.back() != '/') answer.location += '/';
      if (std::string_view query = TargetQuery(request.target); !query.empty()) {
        answer.location += '?';
        answer.location += query;
      }
      return answer;
    }
    // The documents are looked up in the folder as opened; one that is a link is opened from the
    // site's folder, which its link may lead anywhere within.
    const UniqueFd folderFd = std::move(fd);
    // A document that is there but is not served (a pipe, a device, one that does not open) is
    // 404, as a pipe named itself is, whatever the documents after it; only a folder holding none
    // of them is 403.
    int docError = ENOENT;
    std::string defaultDoc;
    for (const std::string& doc : request.site->defaultDocs) {
      fd = OpenWithoutLinks(folderFd.Get(), doc);
      error = fd.Valid() ? 0 : errno;
      if (!fd.Valid() && (error == ELOOP || error == EXDEV || error == ENOSYS)) {
        defaultDoc.assign(map.relative);
        if (!defaultDoc.empty() && defaultDoc.back() != '/') defaultDoc += '/';
        defaultDoc.append(doc);
        if (locateDoc) {
          LocatedFile located =
              OpenLocated(rootFd, root, folders.RealPath(map.vdir), defaultDoc, answer.docReal);
          fd = std::move(located.fd);
          error = located.error;
          answer.docLinked = located.linked;
        } else {
          fd = open(defaultDoc);
          error = fd.Valid() ? 0 : errno;
        }
      }
      if (fd.Valid() && ::fstat(fd.Get(), &st) == 0 && S_ISREG(st.st_mode)) {
        relative = doc;
        answer.defaultDoc = doc;
        break;
      }
      if (docError == ENOENT) docError = fd.Valid() ? ENODEV : error;
      fd.Reset();
      answer.docLinked = false;
    }
    if (!fd.Valid()) {
      answer.status = docError == ENOENT ? 403 : 404;
      return answer;
    }
  } else if (!fd.Valid() || !S_ISREG(st.st_mode)) {
    if (!fd.Valid() && IsEscapeError(error)) {
      DebugOut("w3svc: refused {} outside {}", map.relative, root);
      answer.status = 403;
      return answer;
    }
    answer.status = error == EACCES ? 403 : 404;
    return answer;
  }

  answer.size = static_cast<std::uint64_t>(st.st_size);
  char number[24];
  char modified[32];
  auto [end, ec] = std::to_chars(number, number + sizeof number, answer.size);
  (void)ec;
  head_.assign(version == 10 ? "HTTP/1.0 200 OK\r\n" : "HTTP/1.1 200 OK\r\n");
  head_.append("Server: ").append(kServerSoftware);
  head_.append("\r\nDate: ").append(HttpDateNow());
  head_.append("\r\nContent-Type: ").append(ContentTypeFor(relative));
  head_.append("\r\nLast-Modified: ").append(HttpDate(st.st_mtim.tv_sec, modified));
  head_.append("\r\nContent-Length: ").append(number, static_cast<std::size_t>(end - number));
  if (version >= 11 && !keepAlive) head_.append("\r\nConnection: close");
  if (version == 10 && keepAlive) head_.append("\r\nConnection: keep-alive");
  head_.append("\r\n\r\n");
  if (headOnly) return answer;
  if (answer.size > kSmallFile) {
    answer.fd = std::move(fd);
    return answer;
  }
  // A small file is read now and sent with its head in one write.
  if (body_.size() < answer.size) body_.resize(answer.size);
  std::uint64_t got = 0;
  while (got < answer.size) {
    ssize_t n = ::pread(fd.Get(), body_.data() + got, answer.size - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      answer.status = 500;  // it shrank or failed while read
      return answer;
    }
    got += static_cast<std::uint64_t>(n);
  }
  return answer;
}

}  // namespace ivl
