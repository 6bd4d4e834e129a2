// The in-place editors of the rule lists. An edit ends by storing what the editor holds, also
// when it is left with Escape, as the administrator typed it.
#pragma once

#include <QStyledItemDelegate>

namespace ivl::gui {

// Text editor (the pattern column); Escape stores the text too.
class StoringDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  bool eventFilter(QObject* editor, QEvent* event) override;
};

// A column that is not edited in place.
class ReadOnlyDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QWidget* createEditor(QWidget*, const QStyleOptionViewItem&, const QModelIndex&) const override {
    return nullptr;
  }
};

// A flag: "Yes" (item 0) or "No" (item 1), read and stored as the model's bool (EditRole).
class YesNoDelegate : public StoringDelegate {
  Q_OBJECT

 public:
  using StoringDelegate::StoringDelegate;
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override;
  void setEditorData(QWidget* editor, const QModelIndex& index) const override;
  void setModelData(QWidget* editor, QAbstractItemModel* model,
                    const QModelIndex& index) const override;
};

// A number from 0 to 65535 (the model's EditRole); Escape stores the value too.
class LimitDelegate : public StoringDelegate {
  Q_OBJECT

 public:
  using StoringDelegate::StoringDelegate;
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override;
  void setEditorData(QWidget* editor, const QModelIndex& index) const override;
  void setModelData(QWidget* editor, QAbstractItemModel* model,
                    const QModelIndex& index) const override;
};

}  // namespace ivl::gui
