// Web-server configuration paths ("IIS://host/W3SVC/<site>/ROOT/<folders>") to URL paths.
#pragma once

#include <string>
#include <string_view>

namespace ivl {

// Drops everything up to and including "://", then the host, service and site segments and the
// root segment; returns the rest with its leading "/", or "/" when nothing follows the root.
// IIS://LocalHost/W3SVC/1/ROOT/shop/img gives /shop/img; IIS://LocalHost/W3SVC/1/ROOT gives /.
std::string MetabasePathToUrlPath(std::string_view path);

}  // namespace ivl
