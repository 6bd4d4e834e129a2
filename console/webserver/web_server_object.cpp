/*
 * Holds the web-server model's behaviour shared by every implementation: the search for a site by
 * its comment, and the defaults for operations a site type may lack.
 */
#include "console/webserver/web_server_object.h"

#include "base/ansi_text.h"
#include "core/diag/debug_trace.h"

namespace ivl {

TWebServer* TWebServers::FindWebServerByComment(std::string_view comment) {
  const std::string_view wanted = Trim(comment);
  for (int32_t i = 0; i < Count(); ++i) {
    TWebServer* server = Get(i);
    const std::string own = server->GetComment();
    DebugOut("Comment={}, {}", wanted, own);
    if (AnsiSameText(Trim(own), wanted)) {
      DebugOut("Find Out By Comment");
      return server;
    }
  }
  return nullptr;
}

TVirtualDir* TWebServer::GetRootDir() { throw EAbstractError(); }

TWebDirectorys* TWebServer::WebDirectorys() { throw EAbstractError(); }

}  // namespace ivl
