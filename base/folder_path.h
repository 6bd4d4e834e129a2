// Whether a path lies in a folder, by whole path components and byte for byte, as this file
// system compares names: "/srv/www/pub" holds itself and "/srv/www/pub/a", never
// "/srv/www/pub-old" nor "/srv/www/PUB".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ivl {

// The form paths are compared in: runs of "/" folded into one, "." components dropped, no "/" at
// the end (but "/" itself stays). A ".." component makes it false (Out unspecified): where it
// leads depends on the links on the way, so such a path lies in no folder. Out's storage is
// reused.
bool NormalPathInto(std::string_view path, std::string& out);

// Path in that form: Path itself when it is in that form already (nothing copied), else the form
// written into Scratch; nothing when Path has a ".." component.
std::optional<std::string_view> NormalPathView(std::string_view path, std::string& scratch);

// The form of a folder's name: as NormalPathInto, with each ".." taking away the component
// before it (at "/" it stays at "/"). Nothing when a relative name climbs above its start.
std::optional<std::string> NormalFolderName(std::string_view name);

// True when Path is Folder or lies below it; both in their forms above. An empty Folder holds
// nothing.
bool InFolder(std::string_view folder, std::string_view path);

// InFolder of both after putting them into their forms; false when either has none.
bool PathInFolder(std::string_view folder, std::string_view path);

}  // namespace ivl
