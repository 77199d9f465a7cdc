#pragma once

// What the parts of the Qt view share: text conversions, event keys, what a control's
// name stands for, the tray's icons and which addresses count as web addresses.

#include <QAbstractItemView>
#include <QString>
#include <QSystemTrayIcon>
#include <QUrl>
#include <string>
#include <string_view>

#include "support/view.h"

namespace quorvin::viewparts {

inline constexpr std::string_view mainname = "Tfrmmain";

inline QString qs(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<int>(s.size()));
}
inline std::string ss(const QString& s) {
  return s.toStdString();
}

inline std::string eventkey(std::string_view form, std::string_view name, uievent e) {
  std::string k(form);
  k += '.';
  k += name;
  k += '#';
  k += std::to_string(static_cast<int>(e));
  return k;
}

// A control as the view addresses it: an object, or column `column` of a list's header.
struct target {
  QObject* object = nullptr;
  int column = -1;
};

inline QAbstractItemModel* headermodel(QObject* o) {
  auto* list = qobject_cast<QAbstractItemView*>(o);
  return list ? list->model() : nullptr;
}

inline QSystemTrayIcon::MessageIcon trayicon(msgicon icon) {
  switch (icon) {
    case msgicon::information:
    case msgicon::question:
      return QSystemTrayIcon::Information;
    case msgicon::warning:
      return QSystemTrayIcon::Warning;
    case msgicon::error:
      return QSystemTrayIcon::Critical;
    case msgicon::none:
      break;
  }
  return QSystemTrayIcon::NoIcon;
}

inline bool webaddress(const QUrl& url) {
  return url.isValid() && (url.scheme() == "http" || url.scheme() == "https") &&
         !url.host().isEmpty();
}

}  // namespace quorvin::viewparts
