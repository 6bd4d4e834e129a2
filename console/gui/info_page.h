// The read-only text pages of the help group: the product description, the version description and
// the maker description, each one text of the language file in a memo.
#pragma once

#include <string>

#include "console/gui/base/page.h"

class QPlainTextEdit;

namespace ivl {

class InfoPage : public Page {
  Q_OBJECT
 public:
  // Text is read at every showing; a text blank after trimming leaves the memo as it is
  // (DesignText at first).
  InfoPage(PageHost& host, QWidget* parent, const char* name, const std::string* text,
           const QString& designText);
  QPlainTextEdit* memo() const { return memo_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  const std::string* text_;
  QPlainTextEdit* memo_;
};

class WhatRAZPage : public InfoPage {
  Q_OBJECT
 public:
  WhatRAZPage(PageHost& host, QWidget* parent);
};

class VersionDescPage : public InfoPage {
  Q_OBJECT
 public:
  VersionDescPage(PageHost& host, QWidget* parent);
  static QString designNotice();
};

class AboutCorvanePage : public InfoPage {
  Q_OBJECT
 public:
  AboutCorvanePage(PageHost& host, QWidget* parent);
};

}  // namespace ivl
