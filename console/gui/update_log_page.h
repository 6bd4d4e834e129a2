// The update history page: the files past updates installed, and the command that clears the list.
#pragma once

#include <memory>

#include "console/gui/base/page.h"

class QToolButton;
class QTreeWidget;

namespace ivl {

class TUpdateInfo;

class UpdateLogPage : public Page {
  Q_OBJECT
 public:
  UpdateLogPage(PageHost& host, QWidget* parent);
  ~UpdateLogPage() override;

  void reloadClick();
  void delClick();
  QTreeWidget* logList() const { return logList_; }

 private:
  QTreeWidget* logList_;
  QToolButton* reloadButton_;
  QToolButton* delBtn_;
  std::unique_ptr<TUpdateInfo> info_;
};

}  // namespace ivl
