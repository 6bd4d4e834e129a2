// What differs between two states of the configuration, in words for the administrator: which
// site gained or lost which pattern, method or folder, which switches and limits changed, and
// whether a site's protection was switched on, off or to monitor mode. Used to say what a
// change of "config.dat" made outside the console holds and which of the console's own unsaved
// changes a choice would drop.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/config/halm_config.h"

namespace ivl {

// One line per difference, sites in To's order (then the sites only From has); empty when the
// two would be saved alike (the sites' Modified and DomainName are not looked at).
std::vector<std::string> DescribeConfigChanges(const TAllSitesSecure& from,
                                               const TAllSitesSecure& to);

// The configuration the bytes of a settings file hold; false when they are not whole (Config
// then holds what was read before the fault).
bool LoadConfigBytes(TAllSitesSecure& config, std::string_view bytes);

}  // namespace ivl
