/*
 * Registers the two configuration pages and fills a config environment's empty hooks with
 * questions to the administrator.
 */
#include "console/gui/config/config_pages.h"

#include <QApplication>

#include "console/app/navigation.h"
#include "console/gui/base/message_box.h"
#include "console/gui/base/page_factory.h"
#include "console/gui/config/config_conflict_dialog.h"
#include "console/gui/config/dialog_texts.h"
#include "console/gui/config/rule_editor_page.h"
#include "console/gui/config/site_protection_page.h"

namespace ivl {

void RegisterConfigPages(PageRegistry& registry) {
  registry.add(kNbiRegisterSite, MakePage<gui::SiteProtectionPage>());
  registry.add(kNbiSiteConfiguration, MakePage<gui::RuleEditorPage>());
}

ConfigEnvironment AskingBeforeReplace(ConfigEnvironment env, PageHost& host) {
  // Each hook is set only when it is empty, so a hook the caller already set is kept.
  if (!env.confirmReplace)
    env.confirmReplace = [&host](const std::string& question) {
      // Only Yes confirms the replacement; No or any other result refuses it.
      return host.showMessageBox(gui::ToQt(question), mbYes | mbNo) == mrYes;
    };
  if (!env.resolveConflict)
    env.resolveConflict = [](const ConfigConflict& conflict) {
      // The dialog's parent is whichever window is active when the conflict arises, and that may
      // be null.
      return gui::AskAboutChangedConfig(conflict, QApplication::activeWindow());
    };
  return env;
}

}  // namespace ivl
