#include "w3svc/file_response.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/diag/debug_trace.h"
#include "w3svc/host_responses.h"
#include "w3svc/mime_types.h"

namespace ivl {

namespace {

// A small file goes out with its head in one write; a larger one with sendfile.
constexpr std::uint64_t kSmallFile = 64 * 1024;

}  // namespace

std::optional<MappedUrl> RemapPhysical(const SiteConfig& site, std::string_view physical) {
  for (const VirtualDir& v : site.vdirs) {
    const std::string& root = v.physical;
    if (root == "/" || physical == root ||
        (physical.size() > root.size() && physical.substr(0, root.size()) == root &&
         physical[root.size()] == '/')) {
      MappedUrl m;
      m.vdir = &v;
      std::string_view rest = physical;
      rest.remove_prefix(std::min(physical.size(), root == "/" ? std::size_t{1} : root.size() + 1));
      m.relative = std::string(rest);
      m.physical.assign(physical);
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

namespace {

// The regular file a request is answered with, once found.
struct FoundFile {
  UniqueFd fd;
  struct stat st {};
  std::string_view name;  // its name below the folder, for its content type
};

UniqueFd OpenBelow(const FileRequest& file, const std::string& relative) {
  const std::string& root = file.map.vdir->physical;
  const int rootFd = file.folders.Find(file.map.vdir);
  return rootFd >= 0 ? OpenBeneath(rootFd, root, relative) : OpenBeneath(root, relative);
}

// A folder is addressed with its trailing slash, so relative links in its page resolve. The
// location is built from the decoded path with its leading slashes folded: "//host" must not send
// the browser to another site.
std::string FolderLocation(const RequestInfo& request) {
  std::string location = EncodeUrlPath(request.scriptName);
  if (location.back() != '/') location += '/';
  if (std::string_view query = TargetQuery(request.target); !query.empty()) {
    location += '?';
    location += query;
  }
  return location;
}

// The first of the site's default documents that is a regular file in the folder as opened; one
// that is a link is opened from the site's folder, which its link may lead anywhere within. A
// document that is there but is not served (a pipe, a device, one that does not open) is 404, as
// a pipe named itself is, whatever the documents after it; only a folder holding none of them is
// 403.
unsigned OpenDefaultDoc(const FileRequest& file, const UniqueFd& folderFd, FoundFile& found,
                        FileResponder::Answer& answer) {
  const MappedUrl& map = file.map;
  int docError = ENOENT;
  std::string linkedPath;
  for (const std::string& doc : file.request.site->defaultDocs) {
    found.fd = OpenWithoutLinks(folderFd.Get(), doc);
    int error = found.fd.Valid() ? 0 : errno;
    if (!found.fd.Valid() && (error == ELOOP || error == EXDEV || error == ENOSYS)) {
      linkedPath.assign(map.relative);
      if (!linkedPath.empty() && linkedPath.back() != '/') linkedPath += '/';
      linkedPath.append(doc);
      if (file.locateDoc) {
        LocatedFile located =
            OpenLocated(file.folders.Find(map.vdir), map.vdir->physical,
                        file.folders.RealPath(map.vdir), linkedPath, answer.docReal);
        found.fd = std::move(located.fd);
        error = located.error;
        answer.docLinked = located.linked;
      } else {
        found.fd = OpenBelow(file, linkedPath);
        error = found.fd.Valid() ? 0 : errno;
      }
    }
    if (found.fd.Valid() && ::fstat(found.fd.Get(), &found.st) == 0 && S_ISREG(found.st.st_mode)) {
      found.name = doc;
      answer.defaultDoc = doc;
      return 0;
    }
    if (docError == ENOENT) docError = found.fd.Valid() ? ENODEV : error;
    found.fd.Reset();
    answer.docLinked = false;
  }
  return docError == ENOENT ? 403 : 404;
}

// The regular file of a mapped request (a folder's default document for a folder), or the status
// of the page to send instead: 301 with answer.location for a folder without its slash.
unsigned FindFile(const FileRequest& file, FoundFile& found, FileResponder::Answer& answer) {
  int error = 0;
  if (file.opened) {
    found.fd = std::move(file.opened->fd);
    error = file.opened->error;
  } else {
    found.fd = OpenBelow(file, file.map.relative);
    error = found.fd.Valid() ? 0 : errno;
  }
  found.name = file.map.relative;
  if (found.fd.Valid() && ::fstat(found.fd.Get(), &found.st) == 0 && S_ISDIR(found.st.st_mode)) {
    std::string_view path = TargetPath(file.request.target);
    if (path.empty() || path.back() != '/') {
      answer.location = FolderLocation(file.request);
      return 301;
    }
    const UniqueFd folderFd = std::move(found.fd);
    return OpenDefaultDoc(file, folderFd, found, answer);
  }
  if (found.fd.Valid() && S_ISREG(found.st.st_mode)) return 0;
  if (!found.fd.Valid() && IsEscapeError(error)) {
    DebugOut("w3svc: refused {} outside {}", file.map.relative, file.map.vdir->physical);
    return 403;
  }
  return error == EACCES ? 403 : 404;
}

}  // namespace

FileResponder::Answer FileResponder::Prepare(const FileRequest& file) {
  Answer answer;
  FoundFile found;
  answer.status = FindFile(file, found, answer);
  if (answer.status != 0) return answer;
  answer.size = static_cast<std::uint64_t>(found.st.st_size);
  head_.clear();
  AppendResponseHead({.status = 200,
                      .version = file.version,
                      .keepAlive = file.keepAlive,
                      .contentType = ContentTypeFor(found.name),
                      .contentLength = answer.size,
                      .lastModified = found.st.st_mtim.tv_sec},
                     head_);
  if (file.headOnly) return answer;
  if (answer.size > kSmallFile) {
    answer.fd = std::move(found.fd);
    return answer;
  }
  // A small file is read now and sent with its head in one write.
  if (!ReadSmall(found.fd.Get(), answer.size)) answer.status = 500;
  return answer;
}

bool FileResponder::ReadSmall(int fd, std::uint64_t size) {
  if (body_.size() < size) body_.resize(size);
  std::uint64_t got = 0;
  while (got < size) {
    ssize_t n = ::pread(fd, body_.data() + got, size - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // it shrank or failed while read
    got += static_cast<std::uint64_t>(n);
  }
  return true;
}

}  // namespace ivl
