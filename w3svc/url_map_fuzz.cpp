// Arbitrary bytes as a request target, as a Host field, and as a path to decode and map. A decoded
// path never climbs out of the site, encodes into a Location that decodes back to it and is never
// read as another host, and maps below the folder of the virtual directory that takes it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "w3svc/url_map.h"
#include "w3svc/web_config.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

bool IsSubstringOf(std::string_view part, std::string_view whole) {
  return part.empty() ||
         (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

bool HasClimbingSegment(std::string_view path) {
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view segment = path.substr(pos, slash - pos);
    if (segment == "." || segment == "..") return true;
    pos = slash + 1;
  }
  return false;
}

// A Location path: "/" first, never "//", only the bytes that need no escape.
void RequireLocation(std::string_view location) {
  Require(!location.empty() && location.front() == '/');
  Require(location.size() < 2 || location[1] != '/');
  for (char c : location) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       std::string_view("-._~!$&'()*+,;=:@/%").find(c) != std::string_view::npos;
    Require(plain);
  }
}

ivl::SiteConfig MakeSite() {
  ivl::SiteConfig site;
  site.id = "1";
  site.vdirs = {{"/images/deep", "/srv/deep"}, {"/images", "/srv/images"}, {"/", "/srv/site"}};
  return site;
}

void CheckDecoded(const ivl::SiteConfig& site, std::string_view raw) {
  std::string decoded;
  if (!ivl::DecodeUrlPath(raw, decoded)) return;
  Require(!decoded.empty() && decoded.front() == '/');
  Require(decoded.find("//") == std::string::npos);
  Require(decoded.find_first_of(std::string_view("\0\\#", 3)) == std::string::npos);
  Require(!HasClimbingSegment(decoded));

  std::string location = ivl::EncodeUrlPath(decoded);
  RequireLocation(location);
  std::string again;
  Require(ivl::DecodeUrlPath(location, again) && again == decoded);

  ivl::MappedUrl mapped;
  Require(ivl::MapUrl(site, decoded, mapped));  // the site has a root folder
  Require(mapped.vdir != nullptr && !HasClimbingSegment(mapped.relative));
  Require(mapped.physical == mapped.vdir->physical + "/" + mapped.relative);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const ivl::SiteConfig site = MakeSite();
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  ivl::RequestTarget target = ivl::ParseRequestTarget(input);
  if (target.valid) {
    Require(IsSubstringOf(target.originForm, input));
    if (target.authority) {
      Require(ivl::ValidHostField(*target.authority));
      Require(target.addSlash == (target.originForm.empty() || target.originForm.front() == '?'));
    }
    std::string_view path = ivl::TargetPath(target.originForm);
    std::string_view query = ivl::TargetQuery(target.originForm);
    Require(IsSubstringOf(path, target.originForm) && IsSubstringOf(query, target.originForm));
    Require(path.find('?') == std::string_view::npos);
    CheckDecoded(site, target.addSlash ? std::string_view("/") : path);
  }

  if (ivl::ValidHostField(input)) {
    std::string_view host = ivl::HostWithoutPort(input);
    Require(host.size() <= input.size());
  }
  CheckDecoded(site, input);
  RequireLocation(ivl::EncodeUrlPath(input));
  return 0;
}
