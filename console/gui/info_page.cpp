/*
 * Builds the read-only text pages. InfoPage puts one memo in a layout, shows a design text at
 * first and replaces it with its language text at each showing. Each subclass only binds a page
 * name, a language text and a design text.
 */
#include "console/gui/info_page.h"

#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "base/ansi_text.h"
#include "console/gui/base/qt_text.h"
#include "console/texts/lang_ivlcc.h"

namespace ivl {

InfoPage::InfoPage(PageHost& host, QWidget* parent, const char* name, const std::string* text,
                   const QString& designText)
    : Page(host, parent), text_(text), memo_(new QPlainTextEdit(this)) {
  setObjectName(name);
  memo_->setObjectName("memoAbout");
  // The memo fills its page, whatever room the window gives the page.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 0, 0, 0);
  layout->addWidget(memo_);
  memo_->setFrameShape(QFrame::NoFrame);
  memo_->setReadOnly(true);
  memo_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Tab moves the focus on instead of being typed into the memo.
  memo_->setTabChangesFocus(true);
  QFont font("Tahoma");
  font.setPixelSize(12);
  memo_->setFont(font);
  memo_->setPlainText(designText);
}

void InfoPage::showEvent(QShowEvent* event) {
  // The text is held by pointer and read here, not at construction, so a language file loaded
  // later still shows. A text blank after trimming keeps what the memo has.
  if (!Trim(*text_).empty()) memo_->setPlainText(qs(*text_));
  Page::showEvent(event);
}

WhatRAZPage::WhatRAZPage(PageHost& host, QWidget* parent)
    : InfoPage(host, parent, "frmWhatRAZ", &ivlcc::LID_WhatRAZDesc, {}) {}

// The version page's text until a language text replaces it; the other two pages start empty.
QString VersionDescPage::designNotice() {
  return QStringLiteral(
      "Ironveil (IIS Edition)\n\n"
      "Copyright (c) Corvane. All rights reserved.\n\n"
      "This program is protected by copyright law. Copying or distributing it, or any part of it, "
      "without permission is not allowed.");
}

VersionDescPage::VersionDescPage(PageHost& host, QWidget* parent)
    : InfoPage(host, parent, "frmVersionDesc", &ivlcc::LID_AboutContent, designNotice()) {}

AboutCorvanePage::AboutCorvanePage(PageHost& host, QWidget* parent)
    : InfoPage(host, parent, "frmAboutCorvane", &ivlcc::LID_AboutCorvaneDesc, {}) {}

}  // namespace ivl
