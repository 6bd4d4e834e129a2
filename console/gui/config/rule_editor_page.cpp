/*
 * A configuration page with a site tree above and, below it, a stacked widget with one rule list
 * per type, chosen through a type tree. Every list is a RuleTableModel over the single RuleEditing
 * object, which holds the rules of the selected site. Selecting a site calls SelectSite and
 * reloads every list; no usable selection disables the lists and calls SelectNone. Toolbar
 * buttons, context actions and in-place delegates change rules through editing_ and the models.
 * save() calls RuleEditing::Save and reports the outcome through the host's message box. A
 * HostReportWatcher's changed signal re-reads the state column.
 */
#include "console/gui/config/rule_editor_page.h"

#include <QAction>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "console/app/config/session_environment.h"
#include "console/gui/base/message_box.h"
#include "console/gui/config/config_pages.h"
#include "console/gui/config/dialog_texts.h"
#include "console/gui/config/new_filter_dialog.h"
#include "console/gui/config/rule_delegates.h"
#include "console/gui/config/site_status_view.h"
#include "console/models/config/host_report_watcher.h"
#include "console/models/config/rule_table_model.h"
#include "console/texts/lang_ivlcc.h"
#include "core/diag/debug_trace.h"

namespace ivl::gui {

namespace {

// Builds an auto-raised tool button with a 24x24 standard icon from the page's style and a
// translated tooltip; the object name lets tests find it.
QToolButton* MakeFlatButton(QWidget* parent, const char* name, QStyle::StandardPixmap icon,
                            const std::string& hint) {
  auto* button = new QToolButton(parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setAutoRaise(true);
  button->setIcon(parent->style()->standardIcon(icon));
  button->setIconSize(QSize(24, 24));
  button->setToolTip(ToQt(hint));
  return button;
}

// Returns an empty string when the chooser is cancelled; every caller treats empty as "do
// nothing".
QString DefaultFolderChooser(QWidget* parent, const QString& start) {
  return QFileDialog::getExistingDirectory(parent, QStringLiteral("Please select folder"), start,
                                           QFileDialog::ShowDirsOnly);
}

}  // namespace

// Takes the environment from host.session(), so this constructor needs a host that has a session;
// hosts without one use the other constructor.
RuleEditorPage::RuleEditorPage(PageHost& host, QWidget* parent)
    : RuleEditorPage(host, parent, EnvironmentOf(host.session())) {}

// chooseFolder_ is a replaceable function member, so the folder dialog can be swapped out;
// editing_ exists before the body runs, which makeList needs because each model refers to it.
RuleEditorPage::RuleEditorPage(PageHost& host, QWidget* parent, ConfigEnvironment environment)
    : Page(host, parent),
      editing_(AskingBeforeReplace(std::move(environment), host)),
      chooseFolder_(DefaultFolderChooser),
      sites_(new QTreeWidget(this)),
      types_(new QTreeWidget(this)),
      pages_(new QStackedWidget(this)),
      new_(MakeFlatButton(this, "btnNew", QStyle::SP_FileDialogNewFolder, ivlcc::LID_Insert)),
      delete_(MakeFlatButton(this, "btnDel", QStyle::SP_TrashIcon, ivlcc::LID_Delete)),
      save_(MakeFlatButton(this, "btnSave", QStyle::SP_DialogSaveButton, ivlcc::LID_SaveConfig)),
      checkAll_(
          MakeFlatButton(this, "btnCheckAll", QStyle::SP_DialogApplyButton, ivlcc::LID_SelectAll)),
      uncheckAll_(MakeFlatButton(this, "btnUnCheckAll", QStyle::SP_DialogCancelButton,
                                 ivlcc::LID_CancelAll)) {
  DebugOut("TfrmSiteConfiguration.FormCreate");
  setObjectName(QStringLiteral("frmSiteConfiguration"));
  setWindowTitle(ToQt(ivlcc::LID_ProtectedParameter));

  sites_->setObjectName(QStringLiteral("treeRegSite"));
  // Column 0 has no text and carries the site id in kSiteIdRole, column 1 shows the comment and
  // column 2 the protection state.
  sites_->setColumnCount(3);
  sites_->setRootIsDecorated(false);
  sites_->setHeaderLabels({QString(), ToQt(ivlcc::LID_ProtectWeb), ToQt(ivlcc::LID_ProtectStatus)});
  sites_->setColumnWidth(0, 39);
  sites_->setColumnWidth(1, 400);

  types_->setObjectName(QStringLiteral("treeConfigType"));
  types_->setColumnCount(1);
  types_->setRootIsDecorated(false);
  types_->setHeaderLabels({ToQt(ivlcc::LID_Type)});
  types_->setColumnWidth(0, 115);
  types_->setFixedWidth(160);
  // The items' order must match the RuleType values: the selection handler uses an item's index as
  // the stacked page index, and currentType() casts that index back to a RuleType.
  for (const std::string* text : {&ivlcc::LID_SQLInjectionFilter, &ivlcc::LID_KeywordFilter,
                                  &ivlcc::LID_HttpMehodAllow, &ivlcc::LID_DirectoryTransversal,
                                  &ivlcc::LID_EncodingAbuse, &ivlcc::LID_BufferOverflowProtect,
                                  &ivlcc::LID_ShellCodeProtect, &ivlcc::LID_DirectoryAllow})
    new QTreeWidgetItem(types_, {ToQt(*text)});

  pages_->setObjectName(QStringLiteral("plConfig"));
  // Same order as the type items; each name becomes the list's object name and the stem of its
  // context action names.
  const std::array<const char*, kRuleListCount> names = {
      "SQLTree",           "KWTree", "MethodTree", "DirectoryTransversalTree",
      "EncodingAbuseTree", "BOTree", "SCTree",     "DirTree"};
  // The list for type t is added as page t, which keeps page index, type tree row and RuleType
  // value equal.
  for (int t = 0; t < kRuleListCount; ++t) {
    QTreeView* list = makeList(static_cast<RuleType>(t), names[static_cast<size_t>(t)]);
    lists_[static_cast<size_t>(t)] = list;
    pages_->addWidget(list);
  }

  auto* buttons = new QHBoxLayout;
  for (QToolButton* button : {new_, delete_, save_, checkAll_, uncheckAll_})
    buttons->addWidget(button);
  buttons->addStretch();
  auto* rules = new QHBoxLayout;
  rules->addWidget(types_);
  rules->addWidget(pages_, 1);
  auto* lower = new QWidget(this);
  auto* lowerLayout = new QVBoxLayout(lower);
  lowerLayout->setContentsMargins(0, 0, 0, 0);
  lowerLayout->addLayout(buttons);
  lowerLayout->addLayout(rules, 1);
  auto* splitter = new QSplitter(Qt::Vertical, this);
  splitter->addWidget(sites_);
  splitter->addWidget(lower);
  splitter->setStretchFactor(1, 3);
  splitter->setSizes({110, 330});
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(splitter);

  connect(new_, &QToolButton::clicked, this, &RuleEditorPage::newClicked);
  connect(delete_, &QToolButton::clicked, this, &RuleEditorPage::deleteClicked);
  connect(save_, &QToolButton::clicked, this, &RuleEditorPage::saveClicked);
  connect(checkAll_, &QToolButton::clicked, this, &RuleEditorPage::checkAllClicked);
  connect(uncheckAll_, &QToolButton::clicked, this, &RuleEditorPage::uncheckAllClicked);
  connect(sites_, &QTreeWidget::itemSelectionChanged, this, &RuleEditorPage::siteSelectionChanged);
  // A null current item, as during clearing, leaves the shown page unchanged.
  connect(types_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* current) {
    if (current != nullptr) pages_->setCurrentIndex(types_->indexOfTopLevelItem(current));
  });

  // The web host or the metabase changed outside the console: the states are read again.
  connect(new HostReportWatcher(this), &HostReportWatcher::changed, this,
          &RuleEditorPage::refreshSiteStates);

  // Fills the sites and selects the first one before the first type is made current, so the lists
  // are loaded for that site.
  initSiteTree();
  types_->setCurrentItem(types_->topLevelItem(0));
  pages_->setCurrentIndex(0);
}

// Chooses headers by type: SQL injection and keyword get a pattern column plus four switch
// columns, and any type not listed gets a single protection-type column.
QTreeView* RuleEditorPage::makeList(RuleType type, const char* name) {
  QStringList headers;
  switch (type) {
    case RuleType::kSqlInjection:
    case RuleType::kKeyword:
      headers = {ToQt(type == RuleType::kKeyword ? ivlcc::LID_KeywordString
                                                 : ivlcc::LID_SQLInjectionString),
                 ToQt(ivlcc::LID_DomainName), ToQt(ivlcc::LID_QueryString), ToQt(ivlcc::LID_Header),
                 ToQt(ivlcc::LID_PostData)};
      break;
    case RuleType::kHttpMethod: headers = {ToQt(ivlcc::LID_MethodName)}; break;
    case RuleType::kLockFolder: headers = {ToQt(ivlcc::LID_Directory)}; break;
    case RuleType::kBufferOverflow:
      headers = {ToQt(ivlcc::LID_BufferOverflowLimit), ToQt(ivlcc::LID_MaxLength)};
      break;
    default: headers = {ToQt(ivlcc::LID_ProtectType)}; break;
  }
  auto* list = new QTreeView(this);
  // The model is parented to its list and recorded in models_ by type, for ruleModel(type).
  auto* model = new RuleTableModel(editing_, type, std::move(headers), list);
  models_[static_cast<size_t>(type)] = model;
  list->setObjectName(QString::fromLatin1(name));
  list->setRootIsDecorated(false);
  list->setUniformRowHeights(true);
  list->setModel(model);
  // Column 0 is read-only by default; only SQL injection and keyword replace it with an editable
  // StoringDelegate.
  list->setItemDelegateForColumn(0, new ReadOnlyDelegate(list));
  list->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                        QAbstractItemView::SelectedClicked);
  switch (type) {
    case RuleType::kSqlInjection:
    case RuleType::kKeyword: {
      list->setItemDelegateForColumn(0, new StoringDelegate(list));
      auto* yesNo = new YesNoDelegate(list);
      // The switches as wide as their captions, the pattern the rest: all five in view.
      list->header()->setStretchLastSection(false);
      list->header()->setSectionResizeMode(0, QHeaderView::Stretch);
      for (int column = 1; column <= 4; ++column) {
        list->header()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
        // One YesNoDelegate instance, owned by the list, serves columns 1 to 4.
        list->setItemDelegateForColumn(column, yesNo);
      }
      break;
    }
    case RuleType::kHttpMethod: list->setColumnWidth(0, 300); break;
    case RuleType::kLockFolder:
      list->setColumnWidth(0, 400);
      // The folder column stays read-only in place; a double-click opens the folder chooser
      // through editFolder.
      connect(list, &QTreeView::doubleClicked, this,
              [this](const QModelIndex& index) { editFolder(index); });
      break;
    case RuleType::kBufferOverflow:
      list->setColumnWidth(0, 300);
      list->setColumnWidth(1, 100);
      // Only the limit column (1) is edited in place, with a spin box.
      list->setItemDelegateForColumn(1, new LimitDelegate(list));
      break;
    default: list->setColumnWidth(0, 400); break;
  }
  // Only variable types get Insert and Delete context actions; the name DirTree, for example,
  // gives action names pmDirTreeInsert and pmDirTreeDelete.
  if (IsVariable(type)) {
    const QString prefix = QStringLiteral("pm") + QString::fromLatin1(name);
    auto* insert = new QAction(ToQt(ivlcc::LID_Insert), list);
    insert->setObjectName(prefix + QStringLiteral("Insert"));
    auto* remove = new QAction(ToQt(ivlcc::LID_Delete), list);
    remove->setObjectName(prefix + QStringLiteral("Delete"));
    connect(insert, &QAction::triggered, this, [this, type] { insertRow(type); });
    connect(remove, &QAction::triggered, this, [this, type] { deleteRow(type); });
    list->addAction(insert);
    list->addAction(remove);
    list->setContextMenuPolicy(Qt::ActionsContextMenu);
  }
  return list;
}

// Rebuilds the site tree on every activation, which reselects the first site and reloads the
// lists.
void RuleEditorPage::activatePage() { initSiteTree(); }

// Each row is matched to the state map through the site id stored in kSiteIdRole.
void RuleEditorPage::refreshSiteStates() {
  // The same states as the site protection page, from the same computation.
  const std::map<std::string, SiteState> states = CurrentSiteStates(editing_.Environment());
  for (int i = 0; i < sites_->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = sites_->topLevelItem(i);
    ShowSiteState(*item, states, item->data(0, kSiteIdRole).toString().toStdString(), 0, 2);
  }
}

void RuleEditorPage::initSiteTree() {
  DebugOut("InitSiteTree");
  // Signals are blocked while the tree is cleared and refilled, so siteSelectionChanged runs once,
  // from the explicit call at the end, rather than for each change.
  const QSignalBlocker blocker(sites_);
  sites_->clear();
  for (const SiteListRow& site : editing_.Sites()) {
    auto* item = new QTreeWidgetItem(sites_);
    item->setData(0, kSiteIdRole, QString::fromStdString(site.siteId));
    item->setText(1, ToQt(site.comment));
  }
  refreshSiteStates();
  // The item is made both current and selected, because hasSiteNode and siteSelectionChanged
  // require both.
  if (sites_->topLevelItemCount() > 0) {
    sites_->setCurrentItem(sites_->topLevelItem(0));
    sites_->topLevelItem(0)->setSelected(true);
  }
  // With no sites this call returns at once, leaving editing_'s selection and the lists' enabled
  // state as they were.
  siteSelectionChanged();
}

// True only for a current, selected row with a non-empty site id; the toolbar handlers refuse to
// act without one.
bool RuleEditorPage::hasSiteNode() const {
  const QTreeWidgetItem* node = sites_->currentItem();
  return node != nullptr && node->isSelected() && !node->data(0, kSiteIdRole).toString().isEmpty();
}

void RuleEditorPage::siteSelectionChanged() {
  DebugOut("SiteTreeItemSelectedChange");
  QTreeWidgetItem* node = sites_->currentItem();
  // With no current item the first row is tried; if it is not selected, the lists are disabled.
  if (node == nullptr) {
    if (sites_->topLevelItemCount() == 0) return;
    node = sites_->topLevelItem(0);
  }
  if (!node->isSelected() || node->data(0, kSiteIdRole).toString().isEmpty()) {
    pages_->setEnabled(false);
    editing_.SelectNone();
    return;
  }
  DebugOut("Obj is TWebServer");
  pages_->setEnabled(true);
  editing_.SelectSite(
      {node->data(0, kSiteIdRole).toString().toStdString(), node->text(1).toStdString(), false});
  // Reloads every list, not only the visible one, so switching type later shows the new site's
  // rules.
  buildSecureParams();
}

void RuleEditorPage::buildSecureParams() {
  DebugOut("BuildSecureParams");
  for (int t = 0; t < kRuleListCount; ++t) fillList(static_cast<RuleType>(t));
}

void RuleEditorPage::fillList(RuleType type) { ruleModel(type)->reload(); }

// The chooser starts at the row's current folder; an empty result (cancel) leaves the row
// unchanged.
void RuleEditorPage::editFolder(const QModelIndex& index) {
  if (!index.isValid()) return;
  const QString folder = chooseFolder_(this, index.siblingAtColumn(0).data().toString());
  if (folder.isEmpty()) return;
  ruleModel(RuleType::kLockFolder)->setFolder(index.row(), folder.toStdString());
}

// Lock folders come from the chooser and AddFolder, other types from NewFilterDialog and Add. A
// negative row means nothing was added and returns at once. For folders, when added is false the
// returned existing row is only made current, and the model is not told of a new row.
void RuleEditorPage::insertRow(RuleType type) {
  if (!editing_.HasSite()) return;
  RuleTableModel* model = ruleModel(type);
  int row = -1;
  if (type == RuleType::kLockFolder) {
    const QString folder = chooseFolder_(this, QString());
    if (folder.isEmpty()) return;
    const RuleEditing::FolderRow added = editing_.AddFolder(folder.toStdString());
    if (added.row < 0) return;
    if (added.added) model->rowAdded(added.row);
    row = added.row;
  } else {
    NewFilterDialog dialog(editing_, type, this);
    if (dialog.exec() != QDialog::Accepted) return;
    row = editing_.Add(type, dialog.text().toStdString());
    if (row < 0) return;
    model->rowAdded(row);
  }
  // The inserted row, or the existing one it matched, becomes current in its list.
  ruleList(type)->setCurrentIndex(model->index(row, 0));
}

void RuleEditorPage::deleteRow(RuleType type) {
  const QModelIndex current = ruleList(type)->currentIndex();
  if (!current.isValid() || !editing_.HasSite()) return;
  // removeEntry on the model removes the current row; nothing happens without a current row or a
  // selected site.
  ruleModel(type)->removeEntry(current.row());
}

// Returns -1 when the type tree has no current item, otherwise that item's row, which equals its
// RuleType value.
int RuleEditorPage::selectedRuleType() const {
  QTreeWidgetItem* current = types_->currentItem();
  return current != nullptr ? types_->indexOfTopLevelItem(current) : -1;
}

void RuleEditorPage::cancelInPlaceEdit() {
  QTreeView* list = ruleList(currentType());
  const QModelIndex index = list->currentIndex();
  // indexWidget returns the editor open on that cell, or null when none is open, in which case
  // there is nothing to cancel.
  QWidget* editor = index.isValid() ? list->indexWidget(index) : nullptr;
  if (editor == nullptr) return;
  // Closed without its data going back to the list: nothing of the edit is stored.
  emit list->itemDelegateForColumn(index.column())
      ->closeEditor(editor, QAbstractItemDelegate::RevertModelCache);
}

// Valid only because list t sits at page t.
RuleType RuleEditorPage::currentType() const {
  return static_cast<RuleType>(pages_->currentIndex());
}

// Fixed lists have no insert; the button then does nothing.
void RuleEditorPage::newClicked() {
  if (!hasSiteNode() || !IsVariable(currentType())) return;
  insertRow(currentType());
}

void RuleEditorPage::deleteClicked() {
  if (!hasSiteNode()) return;
  if (IsVariable(currentType())) deleteRow(currentType());
  // The rules are marked modified whatever the type, also when no row was removed.
  editing_.MarkModified();
}

// Only the visible list is reloaded after the change.
void RuleEditorPage::checkAllClicked() {
  if (!hasSiteNode()) return;
  editing_.CheckAll(currentType());
  fillList(currentType());
}

void RuleEditorPage::uncheckAllClicked() {
  if (!hasSiteNode()) return;
  editing_.UncheckAll(currentType());
  fillList(currentType());
}

// There are three outcomes. If another program's file was taken in, the lists and states are
// rebuilt from it and false is returned, with a message only on error. Any other error shows its
// text and returns false. Success shows the restart notice and returns true.
bool RuleEditorPage::save() {
  const ActionOutcome outcome = editing_.Save();
  if (outcome.takenIn) {
    // The lists show the file as the other program left it; nothing was written.
    buildSecureParams();
    refreshSiteStates();
    if (!outcome.Ok()) showMessageBox(ToQt(outcome.Text()), mbOK);
    return false;
  }
  if (!outcome.Ok()) {
    showMessageBox(ToQt(outcome.Text()), mbOK);
    return false;
  }
  showMessageBox(ToQt(ivlcc::LID_Msg_RestartIISForConfig), mbOK);
  return true;
}

void RuleEditorPage::saveClicked() {
  if (!hasSiteNode()) return;
  // Only an explicit Yes saves; Cancel or any other answer leaves everything unsaved.
  if (showMessageBox(ToQt(ivlcc::LID_ConfirmSaveConfig), mbYes | mbCancel) != mrYes) return;
  save();
}

// Saves without the confirmation, but still only when a site row is selected.
void RuleEditorPage::saveWithoutAsking() {
  if (!hasSiteNode()) return;
  save();
}

}  // namespace ivl::gui
