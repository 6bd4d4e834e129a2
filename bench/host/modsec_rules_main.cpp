// Prints the default rules of a protected site as libmodsecurity rules (the translation the
// filter benchmark uses), so that nginx with libmodsecurity runs the same rules as the filter.
#include <iostream>

#include "bench/filter/engines.h"
#include "core/config/all_sites_secure.h"
#include "core/config/site_secure.h"

int main() {
  ivl::TAllSitesSecure root;
  ivl::TSiteSecure& site = root.AddSite("1", "www.example.test");
  std::cout << ivl::bench::ModSecRulesFor(site);
  return 0;
}
