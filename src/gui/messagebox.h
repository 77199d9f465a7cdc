#pragma once

#include <QTranslator>
#include <memory>
#include <string>

#include "support/view.h"

class QWidget;

namespace quorvin {

// A modal message box over `owner` (null: over no window), its text shown as written,
// never as markup. Returns the button the user pressed.
msganswer showmessagebox(QWidget* owner, const std::string& text, const std::string& caption,
                         msgicon icon, msgbuttons buttons);

// The texts Qt draws itself (a message box's standard buttons, an edit box's menu) in the
// interface language, from Qt's own translations. Starts in simplified Chinese, the
// language before any choice.
class qttexts {
 public:
  qttexts();
  ~qttexts();
  qttexts(const qttexts&) = delete;
  qttexts& operator=(const qttexts&) = delete;

  // `langmode` as the session holds it: 2 English, 3 traditional Chinese, any other
  // simplified Chinese.
  void apply(int langmode);
  // The locale of the translation in use ("zh_CN", "zh_TW"); empty for Qt's English.
  const std::string& locale() const { return locale_; }

 private:
  std::unique_ptr<QTranslator> translator_;
  std::string locale_;
};

}  // namespace quorvin
