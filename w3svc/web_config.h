// What the host serves, read from the metabase: the web service's settings and every site with
// its bindings, virtual directories and filters. Read once when a process starts.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/metabase/metabase.h"

namespace ivl {

// "ip:port:host" of ServerBindings; an empty ip means every address, an empty host any host.
struct Binding {
  std::string ip;
  uint16_t port = 0;
  std::string host;
};

// Accepts "127.0.0.1:80:", ":8080:www.example.test", "[::1]:80:", "*:80:".
std::optional<Binding> ParseBinding(std::string_view text);

struct VirtualDir {
  std::string urlPrefix;  // "/" for ROOT, else "/images" (no trailing slash)
  std::string physical;   // the key's "Path", without a trailing slash (except "/")
};

struct FilterEntry {
  std::string name;
  std::string path;  // "FilterPath"; empty when the filter has no key or no path
};

struct SiteConfig {
  std::string id;  // the site key's name: INSTANCE_ID
  std::string comment;
  std::vector<Binding> bindings;
  std::vector<VirtualDir> vdirs;     // longest prefix first
  std::vector<FilterEntry> filters;  // in "FilterLoadOrder" order, each name once
  std::vector<std::string> defaultDocs;
};

struct HostSettings {
  // One single-threaded worker per processor: no locks between a worker's connections, and the
  // kernel spreads connections over the workers (measured in bench/host).
  int workers = 0;  // 0: one per processor it may run on
  int threadsPerWorker = 1;
  std::chrono::seconds connectionTimeout{120};
  std::chrono::seconds headerWaitTimeout{30};
  std::size_t maxRequestBytes = 16384;
  std::size_t minFileBytesPerSec = 240;
  // An answer whose bytes make no progress for this long ends its connection: a client that
  // stops reading holds nothing longer.
  std::chrono::seconds sendTimeout{60};
};

struct WebConfig {
  HostSettings settings;
  std::vector<SiteConfig> sites;
  std::vector<std::string> problems;  // what was passed over, for the log
};

WebConfig LoadWebConfig(const Metabase& metabase);

// The host's configuration from its metabase file. Throws EMetabaseError naming the file and the
// reason when it is missing, unreadable, not a metabase, or holds no web service: a host that
// started on it would serve nothing.
WebConfig LoadHostConfig(const std::filesystem::path& metabaseFile);

// The site for a connection to localIp:localPort that names `host` (Host header without its
// port): a binding with the same ip wins over one for every address, one with the same host over
// one for any host; among equals the first site in stored order. Nothing when no binding fits.
const SiteConfig* MatchSite(const WebConfig& config, std::string_view localIp, uint16_t localPort,
                            std::string_view host);

// "www.example.test:8080" -> "www.example.test"; "[::1]:80" -> "::1".
std::string_view HostWithoutPort(std::string_view hostHeader);

}  // namespace ivl
