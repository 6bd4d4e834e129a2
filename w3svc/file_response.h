// The answer of a GET or HEAD for a file of a site: the file (or a folder's default document)
// opened beneath its folder, the response head, and a small file's bytes, ready to be sent in
// one write; a large file is left open for sendfile.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/unique_fd.h"
#include "w3svc/beneath_open.h"
#include "w3svc/request_info.h"
#include "w3svc/url_map.h"

namespace ivl {

// A path under a site folder for a physical path that a filter rewrote; nothing when the new
// path lies under none of the site's folders.
std::optional<MappedUrl> RemapPhysical(const SiteConfig& site, std::string_view physical);

// The file of a mapped request, opened once, before the filters judge it: a link below the folder
// is followed as the open follows it, and `map` is rewritten to where it leads, so "open/link ->
// ../locked" shows the URL-map notification the locked folder's path and the answer is the file
// so judged. A path that leads nowhere is left as mapped. Real is the caller's buffer.
LocatedFile OpenMapped(const SiteFolders& folders, MappedUrl& map, std::string& real);

// What the answer for a file needs of its request.
struct FileRequest {
  const MappedUrl& map;
  const RequestInfo& request;  // the target, decoded path and site
  const SiteFolders& folders;
  unsigned version = 11;
  bool keepAlive = false;
  bool headOnly = false;  // HEAD
  // The file of `map` as OpenMapped opened it, answered instead of opening it again.
  LocatedFile* opened = nullptr;
  bool locateDoc = false;  // tell whether a folder's default document is a link (docLinked)
};

class FileResponder {
 public:
  struct Answer {
    unsigned status = 0;  // not 0: send this error page instead
    UniqueFd fd;          // a large file whose bytes are still to be sent after Head()
    std::uint64_t size = 0;
    std::string location;         // for 301
    std::string_view defaultDoc;  // the default document served for a folder, as the site names it
    // With `locateDoc`: the default document is a link, and this is where it leads below the
    // folder of the map.
    bool docLinked = false;
    std::string docReal;
  };

  // Chooses the file of a mapped request and prepares Head() (and Body() for a small file).
  Answer Prepare(const FileRequest& file);

  const std::string& Head() const { return head_; }
  // A small file's bytes, of the answer's size (none for HEAD or a large file).
  std::string_view Body(std::uint64_t size) const {
    return {body_.data(), static_cast<std::size_t>(size)};
  }

 private:
  // A small file's bytes into body_; false when it shrank or failed while read.
  bool ReadSmall(int fd, std::uint64_t size);

  std::string head_;        // kept, with its capacity, for the next request
  std::vector<char> body_;  // the same
};

}  // namespace ivl
