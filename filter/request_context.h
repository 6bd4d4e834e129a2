// The filter's only way to read server variables and pseudo-headers: the host's two-call size
// protocol wrapped once. A value that cannot be read is empty, with a trace line.
#pragma once

#include <string>

#include "platform/isapi/http_filter.h"

namespace ivl {

// Fills value (reusing its storage) with the variable's text without its terminating NUL; false
// (and an empty value) when it cannot be read.
bool GetServerVar(isapi::HTTP_FILTER_CONTEXT* pfc, const char* name, std::string& value);
std::string GetServerVar(isapi::HTTP_FILTER_CONTEXT* pfc, const char* name);

// The same through the preproc-headers notification's GetHeader.
bool GetHeader(isapi::HTTP_FILTER_CONTEXT* pfc, isapi::HTTP_FILTER_PREPROC_HEADERS* headers,
               const char* name, std::string& value);
std::string GetHeader(isapi::HTTP_FILTER_CONTEXT* pfc, isapi::HTTP_FILTER_PREPROC_HEADERS* headers,
                      const char* name);

}  // namespace ivl
