// Message boxes, tray balloons and notifications, web addresses and the clipboard.
#include <QClipboard>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QUrl>
#include <QWidget>

#include "gui/messagebox.h"
#include "gui/notifier.h"
#include "gui/pagetext.h"
#include "gui/qtview.h"
#include "gui/qtviewparts.h"
#include "gui/webpanel.h"

namespace quorvin {

using namespace viewparts;

msganswer qtview::messagebox(std::string_view form, const std::string& text,
                             const std::string& caption, msgicon icon, msgbuttons buttons) {
  QWidget* owner = madewindow(form);
  if (owner && !owner->isVisible()) owner = nullptr;
  return showmessagebox(owner, text, caption, icon, buttons);
}

void qtview::setlanguage(int langmode) {
  qttexts_.apply(langmode);
}

void qtview::balloon(const std::string& title, const std::string& text, msgicon icon,
                     int timeoutms) {
  lastballoon_ = {title, text};
  if (hastray() && tray_ && tray_->isVisible()) {
    tray_->showMessage(qs(title), qs(text), trayicon(icon), timeoutms);
  } else {
    if (!notifier_) setnotificationbus(QDBusConnection::sessionBus());
    notifier_->show(title, text, icon, timeoutms);
  }
}

void qtview::setnotificationbus(const QDBusConnection& bus) {
  notifier_ = std::make_unique<notifier>(bus, [this]() -> QWidget* {
    QWidget* main = madewindow(mainname);
    return main && main->isVisible() ? main : nullptr;
  });
}

void qtview::settrayhint(const std::string& hint) {
  tray().setToolTip(qs(hint));
}

void qtview::minimize(std::string_view form) {
  if (QWidget* w = window(form)) w->showMinimized();
}

void qtview::minimizetotray() {
  QWidget* main = window(mainname);
  if (!main) return;
  if (hastray()) {
    main->hide();
  } else {
    main->showMinimized();  // stays on the task bar
  }
}

void qtview::repaint(std::string_view form) {
  QWidget* w = madewindow(form);
  if (!w || !w->isVisible()) return;
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  w->repaint();
}

void qtview::openurl(const std::string& url) {
  const QUrl address(qs(url), QUrl::StrictMode);
  if (!webaddress(address)) return;
  if (opener_) {
    opener_(address);
  } else {
    QDesktopServices::openUrl(address);
  }
}

void qtview::navigate(ctl panel, const std::string& url) {
  auto* page = qobject_cast<webpanel*>(control(panel));
  if (!page) return;
  const QUrl address(qs(url), QUrl::StrictMode);
  const unsigned number = page->begin(address);
  if (!webaddress(address)) return;
  // The page loads on a worker; the window goes on meanwhile and gets the text posted.
  // A page is read as a browser reads it (its own charset first), so it is fetched as
  // bytes and decoded here.
  QPointer<webpanel> guard(page);
  eventloop& loop = loop_;
  workers_.run([&loop, legacy = http_.legacy(), url, number, guard] {
    const httpclient bytes{codepage(bytecodepage)};
    const std::string html = decodepage(latin1bytes(bytes.fetchurl(url)), legacy);
    loop.post([guard, number, html] {
      if (guard) guard->showpage(number, QString::fromStdString(html));
    });
  });
}

void qtview::setclipboard(const std::string& text) {
  QGuiApplication::clipboard()->setText(qs(text));
}

}  // namespace quorvin
