// The config pages of the console.
#pragma once

namespace ivl {

class PageRegistry;

// Registers the pages of the items kNbiRegisterSite, kNbiSiteConfiguration.
void RegisterConfigPages(PageRegistry& registry);

}  // namespace ivl
