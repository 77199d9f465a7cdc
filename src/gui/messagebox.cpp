/*
 * Converts between the program's own message enums and Qt's message box values through small
 * constant tables, each searched linearly. showmessagebox maps the icon in, runs a modal box and
 * maps the pressed standard button back to an answer. qttexts picks Qt's own translation file for
 * a language mode and installs it application-wide. It holds at most one translator at a time and
 * records its locale.
 */
#include "gui/messagebox.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QMessageBox>
#include <string_view>

namespace quorvin {

namespace {

struct iconof {
  msgicon icon;
  QMessageBox::Icon shown;
};
constexpr iconof icons[] = {{msgicon::information, QMessageBox::Information},
                            {msgicon::warning, QMessageBox::Warning},
                            {msgicon::error, QMessageBox::Critical},
                            {msgicon::question, QMessageBox::Question}};

struct answerof {
  QMessageBox::StandardButton button;
  msganswer answer;
};
constexpr answerof answers[] = {{QMessageBox::Ok, msganswer::ok},
                                {QMessageBox::Yes, msganswer::yes},
                                {QMessageBox::No, msganswer::no}};

// Qt's translation for each language mode; any mode not listed is simplified Chinese.
struct localeof {
  int langmode;
  std::string_view locale;  // empty: Qt's own English
};
constexpr localeof locales[] = {{2, ""}, {3, "zh_TW"}};
constexpr std::string_view defaultlocale = "zh_CN";

}  // namespace

msganswer showmessagebox(QWidget* owner, const std::string& text, const std::string& caption,
                         msgicon icon, msgbuttons buttons) {
  QMessageBox::Icon shown = QMessageBox::NoIcon;
  // The loop has no break, and an icon missing from the table, such as none, stays NoIcon.
  for (const auto& i : icons) {
    if (i.icon == icon) shown = i.shown;
  }
  QMessageBox box(
      shown, QString::fromStdString(caption), QString::fromStdString(text),
      buttons == msgbuttons::yesno ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok, owner);
  box.setObjectName("messagebox");
  box.setTextFormat(Qt::PlainText);
  box.exec();
  // A box closed without pressing a button yields NoButton, which matches no entry, so the answer
  // becomes closed.
  const auto pressed = box.standardButton(box.clickedButton());
  for (const auto& a : answers) {
    if (a.button == pressed) return a.answer;
  }
  return msganswer::closed;
}

qttexts::qttexts() {
  apply(0);
}

qttexts::~qttexts() = default;  // a translator leaves the application when it goes

void qttexts::apply(int langmode) {
  std::string_view locale = defaultlocale;
  for (const auto& l : locales) {
    if (l.langmode == langmode) locale = l.locale;
  }
  // Asking again for the locale already installed is a no-op. English (an empty locale) has no
  // translator, so it always falls through and simply clears.
  if (translator_ && locale == locale_) return;
  // Destroying the old translator removes it from the application before any new one is installed,
  // so only one is ever active.
  translator_.reset();
  locale_.clear();
  if (locale.empty()) return;
  auto translator = std::make_unique<QTranslator>();
  // Without Qt's translations installed the buttons stay in Qt's English.
  const QString file = QStringLiteral("qtbase_") + QString::fromUtf8(locale.data(), locale.size());
  // On failure the translator is dropped and locale_ stays empty, so locale() reports English even
  // though a Chinese mode was asked for.
  if (!translator->load(file, QLibraryInfo::path(QLibraryInfo::TranslationsPath))) return;
  QCoreApplication::installTranslator(translator.get());
  translator_ = std::move(translator);
  locale_ = std::string(locale);
}

}  // namespace quorvin
