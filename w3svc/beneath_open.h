// Opens a file of a site for reading so that the open itself can never leave the site's folder:
// ".." and absolute symbolic links or links that climb out of the folder are refused by the
// kernel during the lookup, so a link swapped in meanwhile cannot redirect it either.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/unique_fd.h"
#include "w3svc/web_config.h"

namespace ivl {

// `relative` has no leading "/"; "" opens the folder itself. The open never waits (O_NONBLOCK:
// a named pipe opens at once), so the caller must look at what it opened before reading. On
// failure the descriptor is invalid and errno says why (ENOENT, ENOTDIR, EACCES; EXDEV or ELOOP for
// a path that would leave `root`).
UniqueFd OpenBeneath(const std::string& root, const std::string& relative);
// The same under a folder already open (O_PATH | O_DIRECTORY) as `rootFd`; `root` is its path.
UniqueFd OpenBeneath(int rootFd, const std::string& root, const std::string& relative);

// The root folders of a worker's sites, each opened once when the worker starts, so that a
// request costs one open of its file and no lookup of the folder's path.
class SiteFolders {
 public:
  // Opens every folder of every site; a folder that cannot be opened now is looked up by its
  // path for each request instead.
  explicit SiteFolders(const WebConfig& config);
  // The open folder, or -1.
  int Find(const VirtualDir* vdir) const;
  // Where the open folder lay, every link followed, when it was opened; "" when not known.
  std::string_view RealPath(const VirtualDir* vdir) const;

 private:
  struct Folder {
    UniqueFd fd;
    std::string real;
  };
  std::map<const VirtualDir*, Folder> folders_;
};

// Where OpenBeneath(rootFd, root, relative) lands, every link on the way followed, as a path
// below the folder (no leading "/", "" for the folder itself): the file really served, for the
// checks of its path. False when nothing is there (or it lies outside the folder). `rootReal`,
// when not empty, is where the folder lay when it was opened (SiteFolders::RealPath): a path
// under it needs no lookup of the folder's own.
bool RealRelative(int rootFd, const std::string& root, std::string_view rootReal,
                  const std::string& relative, std::string& out);

// `name` in a folder open as `folderFd`, opened as OpenBeneath opens a file, as long as it lies
// below that folder and no link is on the way (ELOOP or EXDEV otherwise).
UniqueFd OpenWithoutLinks(int folderFd, const std::string& name);

// A file opened beneath a site's folder for its answer, and whether a link lay on the way.
struct LocatedFile {
  UniqueFd fd;
  int error = 0;  // errno of the open when fd is not valid
  // A link lay on the way and the path below the folder where it leads is known (`real` of
  // OpenLocated); otherwise the path as asked for is where the file lies.
  bool linked = false;
};

// OpenBeneath(rootFd, root, relative) that also tells the file's real path, as RealRelative
// does, into `real` when a link lay on the way: the file the checks judge is the file opened, and
// a path without links costs one open, as the plain open does. A file found but not opened (no
// read permission, a socket) is located all the same.
LocatedFile OpenLocated(int rootFd, const std::string& root, std::string_view rootReal,
                        const std::string& relative, std::string& real);

// True when errno after OpenBeneath means "outside the folder".
bool IsEscapeError(int error);

}  // namespace ivl
