/*
 * Draws one site's state on a tree row for both configuration pages, from a map of states keyed by
 * site id.
 */
#include "console/gui/config/site_status_view.h"

#include <QApplication>
#include <QStyle>
#include <QTreeWidgetItem>

#include "console/gui/config/dialog_texts.h"

namespace ivl::gui {

void ShowSiteState(QTreeWidgetItem& item, const std::map<std::string, SiteState>& states,
                   const std::string& siteId, int iconColumn, int textColumn) {
  const auto found = states.find(siteId);
  // A site missing from the map takes a default SiteState, which counts as not protected with no
  // reason.
  const SiteState state = found != states.end() ? found->second : SiteState{};
  QStyle::StandardPixmap icon = QStyle::SP_MessageBoxWarning;
  if (state.status == SiteStatus::kProtected) icon = QStyle::SP_DialogApplyButton;
  if (state.status == SiteStatus::kMonitoredOnly) icon = QStyle::SP_MessageBoxInformation;
  item.setIcon(iconColumn, QApplication::style()->standardIcon(icon));
  if (textColumn >= 0) item.setText(textColumn, ToQt(SiteStatusText(state.status)));
  const QString why = ToQt(state.reason);
  // The reason goes on every column, so hovering anywhere on the row shows it. An empty reason
  // leaves the row with an empty tooltip.
  for (int column = 0; column < item.columnCount(); ++column) item.setToolTip(column, why);
}

}  // namespace ivl::gui
