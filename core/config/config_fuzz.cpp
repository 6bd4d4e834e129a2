// Arbitrary bytes as "config.dat", through the load the filter and the console use. A load may
// fail only with the container's stream errors or the conversion error of a bad FilterType;
// whatever loads must save and load back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/exceptions.h"
#include "core/base/stream.h"
#include "core/config/halm_config.h"
#include "core/config/halm_options.h"

namespace {

std::string Save(const ivl::TGeneralSecure& scope) {
  ivl::TMemoryStream out;
  scope.SaveToStream(out);
  return std::string(out.View());
}

void Probe(const ivl::TAllSitesSecure& root) {
  for (const ivl::TSiteSecure& site : root.Sites().Items()) {
    (void)root.FindSiteName(site.SiteName());
    (void)site.HTTPMethods.Find("GET");
    (void)site.LockFolders.FindLockFolder(site.SiteName());
    (void)site.FindBestFolder(site.DomainName);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  ivl::TAllSitesSecure root;
  bool loaded = false;
  try {
    ivl::TMemoryStream stream(bytes);
    root.LoadFromStream(stream);
    loaded = true;
  } catch (const ivl::EStreamError&) {
  } catch (const ivl::EConvertError&) {
  }
  Probe(root);
  if (!loaded) {
    root.SetDefaults();  // what the filter does after a failed load
    Probe(root);
  } else {
    const std::string first = Save(root);
    ivl::TAllSitesSecure again;
    ivl::TMemoryStream stream(first);
    again.LoadFromStream(stream);  // must not raise: we wrote it
    if (Save(again) != first) std::abort();
  }

  ivl::TIVLCCOptions options;
  try {
    ivl::TMemoryStream stream(bytes);
    options.LoadFromStream(stream);
  } catch (const ivl::EStreamError&) {
  }
  return 0;
}
