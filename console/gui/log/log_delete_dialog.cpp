/*
 * Asks which rows of the attack log to delete and hands the answer back through chosen() once the
 * dialog closes. Two radio buttons in one group box share its exclusivity, so exactly one is
 * checked at any time. The caller runs exec() and reads chosen() only on Accepted, since Cancel
 * rejects and the choice then means nothing.
 */
#include "console/gui/log/log_delete_dialog.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "console/gui/base/fixed_window.h"
#include "console/gui/log/log_page_support.h"
#include "console/texts/lang_ivlsm.h"

namespace ivl {

LogDeleteDialog::LogDeleteDialog(QWidget* parent) : QDialog(parent) {
  setObjectName("frmLogDelQry");
  // A customised frame with only the title hint keeps the caption and asks for none of the frame's
  // other buttons.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setWindowTitle(QApplication::applicationDisplayName());
  RangeRadioGroup = new QGroupBox(Qs(ivlsm::LID_LogDelFormRangeRadioGroupCaption), this);
  Item0 = new QRadioButton(Qs(ivlsm::LID_LogDelFormRangeRadioGroupItemsStrings0), RangeRadioGroup);
  Item1 = new QRadioButton(Qs(ivlsm::LID_LogDelFormRangeRadioGroupItemsStrings1), RangeRadioGroup);
  // chosen() reports Selected unless Item1 is checked, so this default keeps the safer range on an
  // untouched dialog.
  Item0->setChecked(true);
  auto* items = new QVBoxLayout(RangeRadioGroup);
  items->addWidget(Item0);
  items->addWidget(Item1);
  ExecBtn = new QPushButton(Qs(ivlsm::LID_LogDelFormExecBtnCaption), this);
  CancelBtn = new QPushButton(Qs(ivlsm::LID_LogDelFormCancelBtnCaption), this);
  ExecBtn->setObjectName("ExecBtn");
  CancelBtn->setObjectName("CancelBtn");
  // Enter presses ExecBtn, which accepts.
  ExecBtn->setDefault(true);
  // Accept and reject set the exec() result that the caller tests before it reads the choice.
  connect(ExecBtn, &QPushButton::clicked, this, &QDialog::accept);
  connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ExecBtn);
  buttons->addWidget(CancelBtn);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(RangeRadioGroup);
  layout->addLayout(buttons);
  // Wide enough for the caption beside the frame's buttons.
  setMinimumWidth(fontMetrics().horizontalAdvance(windowTitle()) + 120);
  // One size, as the console's other dialogs: no frame offers to maximise it.
  SetFixedWindowSize(*this, sizeHint().expandedTo(minimumSize()));
}

}  // namespace ivl
