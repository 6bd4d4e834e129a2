#include "console/gui/config/config_pages.h"

#include "console/app/navigation.h"
#include "console/gui/base/page_factory.h"
#include "console/gui/config/rule_editor_page.h"
#include "console/gui/config/site_protection_page.h"

namespace ivl {

void RegisterConfigPages(PageRegistry& registry) {
  registry.add(kNbiRegisterSite, MakePage<gui::SiteProtectionPage>());
  registry.add(kNbiSiteConfiguration, MakePage<gui::RuleEditorPage>());
}

}  // namespace ivl
