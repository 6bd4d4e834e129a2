#include "console/gui/config/rule_editor_page.h"

#include <QAction>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QSet>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "console/app/config/session_environment.h"
#include "console/gui/base/message_box.h"
#include "console/gui/config/dialog_texts.h"
#include "console/gui/config/new_filter_dialog.h"
#include "console/gui/config/rule_delegates.h"
#include "console/texts/lang_ivlcc.h"
#include "core/diag/debug_trace.h"

namespace ivl::gui {

namespace {

// The check state and column 0 text last shown, to tell a check from a text edit.
constexpr int kCheckedRole = Qt::UserRole + 1;
constexpr int kShownTextRole = Qt::UserRole + 2;

QToolButton* MakeFlatButton(QWidget* parent, const char* name, QStyle::StandardPixmap icon, const std::string& hint) {
  auto* button = new QToolButton(parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setAutoRaise(true);
  button->setIcon(parent->style()->standardIcon(icon));
  button->setIconSize(QSize(24, 24));
  button->setToolTip(ToQt(hint));
  return button;
}

bool IsPatternList(RuleType type) { return type == RuleType::kSqlInjection || type == RuleType::kKeyword; }

QString YesNo(bool on) { return on ? QStringLiteral("Yes") : QStringLiteral("No"); }

QString DefaultFolderChooser(QWidget* parent, const QString& start) {
  return QFileDialog::getExistingDirectory(parent, QStringLiteral("Please select folder"), start,
                                           QFileDialog::ShowDirsOnly);
}

}  // namespace

RuleEditorPage::RuleEditorPage(PageHost& host, QWidget* parent) : RuleEditorPage(host, parent, EnvironmentOf(host.session())) {}

RuleEditorPage::RuleEditorPage(PageHost& host, QWidget* parent, ConfigEnvironment environment)
    : Page(host, parent),
      editing_(std::move(environment)),
      chooseFolder_(DefaultFolderChooser),
      sites_(new QTreeWidget(this)),
      types_(new QTreeWidget(this)),
      pages_(new QStackedWidget(this)),
      new_(MakeFlatButton(this, "btnNew", QStyle::SP_FileDialogNewFolder, ivlcc::LID_Insert)),
      delete_(MakeFlatButton(this, "btnDel", QStyle::SP_TrashIcon, ivlcc::LID_Delete)),
      save_(MakeFlatButton(this, "btnSave", QStyle::SP_DialogSaveButton, ivlcc::LID_SaveConfig)),
      checkAll_(MakeFlatButton(this, "btnCheckAll", QStyle::SP_DialogApplyButton, ivlcc::LID_SelectAll)),
      uncheckAll_(MakeFlatButton(this, "btnUnCheckAll", QStyle::SP_DialogCancelButton, ivlcc::LID_CancelAll)) {
  DebugOut("TfrmSiteConfiguration.FormCreate");
  setObjectName(QStringLiteral("frmSiteConfiguration"));
  setWindowTitle(ToQt(ivlcc::LID_ProtectedParameter));

  sites_->setObjectName(QStringLiteral("treeRegSite"));
  sites_->setColumnCount(2);
  sites_->setRootIsDecorated(false);
  sites_->setHeaderLabels({QString(), ToQt(ivlcc::LID_ProtectWeb)});
  sites_->setColumnWidth(0, 39);
  sites_->setColumnWidth(1, 520);

  types_->setObjectName(QStringLiteral("treeConfigType"));
  types_->setColumnCount(1);
  types_->setRootIsDecorated(false);
  types_->setHeaderLabels({ToQt(ivlcc::LID_Type)});
  types_->setColumnWidth(0, 115);
  types_->setFixedWidth(160);
  for (const std::string* text : {&ivlcc::LID_SQLInjectionFilter, &ivlcc::LID_KeywordFilter, &ivlcc::LID_HttpMehodAllow,
                                  &ivlcc::LID_DirectoryTransversal, &ivlcc::LID_EncodingAbuse,
                                  &ivlcc::LID_BufferOverflowProtect, &ivlcc::LID_ShellCodeProtect,
                                  &ivlcc::LID_DirectoryAllow})
    new QTreeWidgetItem(types_, {ToQt(*text)});

  pages_->setObjectName(QStringLiteral("plConfig"));
  const std::array<const char*, kRuleListCount> names = {"SQLTree", "KWTree", "MethodTree", "DirectoryTransversalTree",
                                                          "EncodingAbuseTree", "BOTree", "SCTree", "DirTree"};
  for (int t = 0; t < kRuleListCount; ++t) {
    QTreeWidget* list = makeList(static_cast<RuleType>(t), names[static_cast<size_t>(t)]);
    lists_[static_cast<size_t>(t)] = list;
    pages_->addWidget(list);
  }

  auto* buttons = new QHBoxLayout;
  for (QToolButton* button : {new_, delete_, save_, checkAll_, uncheckAll_}) buttons->addWidget(button);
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
  connect(types_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* current) {
    if (current != nullptr) pages_->setCurrentIndex(types_->indexOfTopLevelItem(current));
  });

  initSiteTree();
  types_->setCurrentItem(types_->topLevelItem(0));
  pages_->setCurrentIndex(0);
}

QTreeWidget* RuleEditorPage::makeList(RuleType type, const char* name) {
  auto* list = new QTreeWidget(this);
  list->setObjectName(QString::fromLatin1(name));
  list->setRootIsDecorated(false);
  list->setUniformRowHeights(true);
  list->setItemDelegateForColumn(0, new ReadOnlyDelegate(list));
  list->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                        QAbstractItemView::SelectedClicked);
  switch (type) {
    case RuleType::kSqlInjection:
    case RuleType::kKeyword: {
      list->setHeaderLabels({ToQt(type == RuleType::kKeyword ? ivlcc::LID_KeywordString : ivlcc::LID_SQLInjectionString),
                             ToQt(ivlcc::LID_DomainName), ToQt(ivlcc::LID_QueryString), ToQt(ivlcc::LID_Header),
                             ToQt(ivlcc::LID_PostData)});
      list->setColumnWidth(0, 140);
      list->setItemDelegateForColumn(0, new StoringDelegate(list));
      auto* yesNo = new YesNoDelegate(list);
      for (int column = 1; column <= 4; ++column) {
        list->setColumnWidth(column, 80);
        list->setItemDelegateForColumn(column, yesNo);
      }
      break;
    }
    case RuleType::kHttpMethod:
      list->setHeaderLabels({ToQt(ivlcc::LID_MethodName)});
      list->setColumnWidth(0, 300);
      break;
    case RuleType::kLockFolder:
      list->setHeaderLabels({ToQt(ivlcc::LID_Directory)});
      list->setColumnWidth(0, 400);
      connect(list, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) { editFolder(item); });
      break;
    case RuleType::kBufferOverflow:
      list->setHeaderLabels({ToQt(ivlcc::LID_BufferOverflowLimit), ToQt(ivlcc::LID_MaxLength)});
      list->setColumnWidth(0, 300);
      list->setColumnWidth(1, 100);
      list->setItemDelegateForColumn(1, new LimitDelegate(list));
      break;
    default:
      list->setHeaderLabels({ToQt(ivlcc::LID_ProtectType)});
      list->setColumnWidth(0, 400);
      break;
  }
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
  connect(list, &QTreeWidget::itemChanged, this,
          [this, type](QTreeWidgetItem* item, int column) { listItemChanged(type, item, column); });
  // Every in-place edit marks the editor modified, also one that stores the value the cell showed
  // (the list then reports no change).
  QSet<QAbstractItemDelegate*> editors;
  for (int column = 0; column < list->columnCount(); ++column)
    if (auto* delegate = qobject_cast<StoringDelegate*>(list->itemDelegateForColumn(column))) editors.insert(delegate);
  for (QAbstractItemDelegate* delegate : editors)
    connect(delegate, &QAbstractItemDelegate::commitData, this, [this] { editing_.MarkModified(); });
  return list;
}

void RuleEditorPage::activatePage() { initSiteTree(); }

void RuleEditorPage::initSiteTree() {
  DebugOut("InitSiteTree");
  const QSignalBlocker blocker(sites_);
  sites_->clear();
  for (const SiteListRow& site : editing_.Sites()) {
    auto* item = new QTreeWidgetItem(sites_);
    item->setData(0, kSiteIdRole, QString::fromStdString(site.siteId));
    item->setIcon(0, style()->standardIcon(site.filterInstalled ? QStyle::SP_DialogApplyButton
                                                                : QStyle::SP_MessageBoxWarning));
    item->setText(1, ToQt(site.comment));
  }
  if (sites_->topLevelItemCount() > 0) {
    sites_->setCurrentItem(sites_->topLevelItem(0));
    sites_->topLevelItem(0)->setSelected(true);
  }
  siteSelectionChanged();
}

bool RuleEditorPage::hasSiteNode() const {
  const QTreeWidgetItem* node = sites_->currentItem();
  return node != nullptr && node->isSelected() && !node->data(0, kSiteIdRole).toString().isEmpty();
}

void RuleEditorPage::siteSelectionChanged() {
  DebugOut("SiteTreeItemSelectedChange");
  QTreeWidgetItem* node = sites_->currentItem();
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
  editing_.SelectSite({node->data(0, kSiteIdRole).toString().toStdString(), node->text(1).toStdString(), false});
  buildSecureParams();
}

void RuleEditorPage::buildSecureParams() {
  DebugOut("BuildSecureParams");
  for (int t = 0; t < kRuleListCount; ++t) fillList(static_cast<RuleType>(t));
}

QTreeWidgetItem* RuleEditorPage::makeItem(RuleType type, const RuleRow& row) const {
  auto* item = new QTreeWidgetItem;
  Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
  if (IsPatternList(type) || type == RuleType::kBufferOverflow) flags |= Qt::ItemIsEditable;
  item->setFlags(flags);
  item->setText(0, ToQt(row.text));
  item->setCheckState(0, row.checked ? Qt::Checked : Qt::Unchecked);
  item->setData(0, kCheckedRole, row.checked);
  item->setData(0, kShownTextRole, ToQt(row.text));
  if (IsPatternList(type)) {
    for (int column = 1; column <= 4; ++column) item->setText(column, YesNo(row.flags[static_cast<size_t>(column - 1)]));
  } else if (type == RuleType::kBufferOverflow) {
    item->setText(1, QString::number(row.maxSize));
  }
  return item;
}

void RuleEditorPage::fillList(RuleType type) {
  QTreeWidget* list = ruleList(type);
  building_ = true;
  list->setUpdatesEnabled(false);
  list->clear();
  QList<QTreeWidgetItem*> items;
  const std::vector<RuleRow> rows = editing_.Rows(type);
  items.reserve(static_cast<qsizetype>(rows.size()));
  for (const RuleRow& row : rows) items.append(makeItem(type, row));
  list->addTopLevelItems(items);
  list->setUpdatesEnabled(true);
  building_ = false;
}

void RuleEditorPage::listItemChanged(RuleType type, QTreeWidgetItem* item, int column) {
  if (building_) return;
  QTreeWidget* list = ruleList(type);
  const int row = list->indexOfTopLevelItem(item);
  if (row < 0) return;
  const QSignalBlocker blocker(list);
  if (column == 0) {
    const bool checked = item->checkState(0) == Qt::Checked;
    if (checked != item->data(0, kCheckedRole).toBool()) {
      item->setData(0, kCheckedRole, checked);
      editing_.SetChecked(type, row, checked);
    }
    if (IsPatternList(type) && item->text(0) != item->data(0, kShownTextRole).toString()) {
      // The pattern as typed: not trimmed, not compiled, an empty one kept.
      editing_.SetPattern(type, row, item->text(0).toStdString());
      item->setData(0, kShownTextRole, item->text(0));
    }
    return;
  }
  if (IsPatternList(type) && column >= 1 && column <= 4) {
    editing_.SetFlag(type, row, static_cast<PatternFlag>(column - 1), item->text(column) == QStringLiteral("Yes"));
  } else if (type == RuleType::kBufferOverflow && column == 1) {
    editing_.SetLimit(row, item->text(1).toInt());
    item->setText(1, QString::number(editing_.Rows(type)[static_cast<size_t>(row)].maxSize));
  }
}

void RuleEditorPage::editFolder(QTreeWidgetItem* item) {
  QTreeWidget* list = ruleList(RuleType::kLockFolder);
  const int row = list->indexOfTopLevelItem(item);
  if (row < 0) return;
  const QString folder = chooseFolder_(this, item->text(0));
  if (folder.isEmpty()) return;
  editing_.SetFolder(row, folder.toStdString());
  const QSignalBlocker blocker(list);
  item->setText(0, folder);
}

void RuleEditorPage::insertRow(RuleType type) {
  if (!editing_.HasSite()) return;
  QTreeWidget* list = ruleList(type);
  int row = -1;
  if (type == RuleType::kLockFolder) {
    const QString folder = chooseFolder_(this, QString());
    if (folder.isEmpty()) return;
    const RuleEditing::FolderRow added = editing_.AddFolder(folder.toStdString());
    if (added.row < 0) return;
    if (added.added) list->addTopLevelItem(makeItem(type, editing_.Rows(type)[static_cast<size_t>(added.row)]));
    row = added.row;
  } else {
    NewFilterDialog dialog(editing_, type, this);
    if (dialog.exec() != QDialog::Accepted) return;
    row = editing_.Add(type, dialog.text().toStdString());
    if (row < 0) return;
    building_ = true;
    list->addTopLevelItem(makeItem(type, editing_.Rows(type)[static_cast<size_t>(row)]));
    building_ = false;
  }
  list->setCurrentItem(list->topLevelItem(row));
}

void RuleEditorPage::deleteRow(RuleType type) {
  QTreeWidget* list = ruleList(type);
  QTreeWidgetItem* current = list->currentItem();
  if (current == nullptr || !editing_.HasSite()) return;
  editing_.Delete(type, list->indexOfTopLevelItem(current));
  delete current;
}

int RuleEditorPage::selectedRuleType() const {
  QTreeWidgetItem* current = types_->currentItem();
  return current != nullptr ? types_->indexOfTopLevelItem(current) : -1;
}

void RuleEditorPage::cancelInPlaceEdit() {
  QTreeWidget* list = ruleList(currentType());
  const QModelIndex index = list->currentIndex();
  QWidget* editor = index.isValid() ? list->indexWidget(index) : nullptr;
  if (editor == nullptr) return;
  // Closed without its data going back to the list: nothing of the edit is stored.
  emit list->itemDelegateForColumn(index.column())->closeEditor(editor, QAbstractItemDelegate::RevertModelCache);
}

RuleType RuleEditorPage::currentType() const { return static_cast<RuleType>(pages_->currentIndex()); }

void RuleEditorPage::newClicked() {
  if (!hasSiteNode() || !IsVariable(currentType())) return;
  insertRow(currentType());
}

void RuleEditorPage::deleteClicked() {
  if (!hasSiteNode()) return;
  if (IsVariable(currentType())) deleteRow(currentType());
  editing_.MarkModified();
}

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

bool RuleEditorPage::save() {
  const ActionOutcome outcome = editing_.Save();
  if (!outcome.Ok()) {
    showMessageBox(ToQt(outcome.Text()), mbOK);
    return false;
  }
  showMessageBox(ToQt(ivlcc::LID_Msg_RestartIISForConfig), mbOK);
  return true;
}

void RuleEditorPage::saveClicked() {
  if (!hasSiteNode()) return;
  if (showMessageBox(ToQt(ivlcc::LID_ConfirmSaveConfig), mbYes | mbCancel) != mrYes) return;
  save();
}

void RuleEditorPage::saveWithoutAsking() {
  if (!hasSiteNode()) return;
  save();
}

}  // namespace ivl::gui
