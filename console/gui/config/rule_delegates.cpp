/*
 * In-place editors for the rule lists. StoringDelegate turns Escape into commit-and-close, and the
 * Yes/No and limit delegates inherit that. YesNoDelegate maps the model's bool to combo item 0 or
 * 1. LimitDelegate edits an int from 0 to kMaxLimit in a spin box.
 */
#include "console/gui/config/rule_delegates.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QSpinBox>

#include "console/app/config/rule_rows.h"

namespace ivl::gui {

// The base delegate closes on Escape without committing; here the data is committed first and true
// is returned, so the base never sees the key.
bool StoringDelegate::eventFilter(QObject* editor, QEvent* event) {
  if (event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    if (auto* widget = qobject_cast<QWidget*>(editor)) {
      emit commitData(widget);
      emit closeEditor(widget, QAbstractItemDelegate::NoHint);
      return true;
    }
  }
  return QStyledItemDelegate::eventFilter(editor, event);
}

QWidget* YesNoDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                     const QModelIndex&) const {
  auto* combo = new QComboBox(parent);
  combo->addItems({QStringLiteral("Yes"), QStringLiteral("No")});
  return combo;
}

void YesNoDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
  auto* combo = static_cast<QComboBox*>(editor);
  // true selects item 0 ("Yes") and false item 1 ("No").
  combo->setCurrentIndex(index.data(Qt::EditRole).toBool() ? 0 : 1);
}

void YesNoDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                 const QModelIndex& index) const {
  const auto* combo = static_cast<QComboBox*>(editor);
  // With no item chosen the model is left unchanged.
  if (combo->currentIndex() < 0) return;
  model->setData(index, combo->currentIndex() == 0, Qt::EditRole);
}

QWidget* LimitDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                     const QModelIndex&) const {
  auto* spin = new QSpinBox(parent);
  // Values outside 0..kMaxLimit cannot be entered.
  spin->setRange(0, kMaxLimit);
  return spin;
}

void LimitDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
  static_cast<QSpinBox*>(editor)->setValue(index.data(Qt::EditRole).toInt());
}

void LimitDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                 const QModelIndex& index) const {
  auto* spin = static_cast<QSpinBox*>(editor);
  // interpretText parses text typed but not yet taken in, so typing 500 and leaving at once stores
  // 500 rather than the previous value.
  spin->interpretText();
  model->setData(index, spin->value(), Qt::EditRole);
}

}  // namespace ivl::gui
