#pragma once

#include <QDBusConnection>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/view.h"

class QLabel;
class QObject;
class QTimer;
class QWidget;

namespace quorvin {

// Balloons where there is no tray: a desktop notification (org.freedesktop.Notifications)
// when the desktop's notification service answers, else a small note in the corner that
// goes away by itself. Nothing waits: the calls are asynchronous, each bounded by `bound`.
// After one miss (no service, an error, no answer in time) the notes are used for the rest
// of the run.
class notifier {
 public:
  // `anchor` gives the window the note sits in the corner of (null: the screen's).
  notifier(QDBusConnection bus, std::function<QWidget*()> anchor,
           std::chrono::milliseconds bound = std::chrono::seconds(5));
  ~notifier();
  notifier(const notifier&) = delete;
  notifier& operator=(const notifier&) = delete;

  void show(const std::string& title, const std::string& text, msgicon icon, int timeoutms);

  // The body as the service is sent it: plain text, or with the characters its markup
  // gives a meaning escaped when the service reads markup.
  static QString body(const std::string& text, bool markup);

 private:
  struct balloon {
    std::string title;
    std::string text;
    msgicon icon;
    int timeoutms;
  };
  enum class service { unknown, asking, plain, markup, missed };

  void askcapabilities();
  void send(const balloon& b);
  void missed(const balloon& b);
  void shownote(const balloon& b);

  QDBusConnection bus_;
  std::function<QWidget*()> anchor_;
  std::chrono::milliseconds bound_;
  service service_ = service::unknown;
  std::vector<balloon> waiting_;  // until the service says what it reads
  unsigned int lastid_ = 0;       // a new balloon takes the place of the last, as on a tray
  // One call at a time, so the next balloon knows the id it replaces; while one is out,
  // only the newest balloon waits, as a tray shows only the newest.
  bool sending_ = false;
  std::optional<balloon> next_;
  std::unique_ptr<QObject> calls_;  // parent of the pending calls' watchers
  std::unique_ptr<QLabel> note_;
  QTimer* notetimer_ = nullptr;  // child of note_
};

}  // namespace quorvin
