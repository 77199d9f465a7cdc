/*
 * Shows balloon messages through the freedesktop notification service on D-Bus, and falls back to
 * a small always-on-top label when the service cannot be used. A state machine drives each show
 * call. The first call asks for the server's capabilities and queues balloons until the answer
 * arrives. The answer picks plain or markup bodies, and any error switches to the fallback for
 * good. Only one Notify call is in flight at a time, and a single slot holds the next balloon. The
 * watchers use calls_ as parent and connection context, so their callbacks end when that object is
 * destroyed.
 */
#include "gui/notifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>
#include <QWidget>
#include <utility>

namespace quorvin {

namespace {

const QString servicename = QStringLiteral("org.freedesktop.Notifications");
const QString objectpath = QStringLiteral("/org/freedesktop/Notifications");

QString qs(const std::string& s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

QString iconname(msgicon icon) {
  switch (icon) {
    case msgicon::information:
    case msgicon::question:
      return QStringLiteral("dialog-information");
    case msgicon::warning:
      return QStringLiteral("dialog-warning");
    case msgicon::error:
      return QStringLiteral("dialog-error");
    case msgicon::none:
      break;
  }
  return QString();
}

}  // namespace

notifier::notifier(QDBusConnection bus, std::function<QWidget*()> anchor,
                   std::chrono::milliseconds bound)
    : bus_(std::move(bus)),
      anchor_(std::move(anchor)),
      bound_(bound),
      calls_(std::make_unique<QObject>()) {}

notifier::~notifier() = default;

// Escaping happens only for a markup server. The ampersand goes first so the entities added
// afterwards are not escaped again; for example, "a<b & c" becomes "a&lt;b &amp; c".
QString notifier::body(const std::string& text, bool markup) {
  QString out = qs(text);
  if (!markup) return out;
  // The markup is XML: these three are all a plain text can be misread by.
  out.replace(QLatin1Char('&'), QStringLiteral("&amp;"));
  out.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
  out.replace(QLatin1Char('>'), QStringLiteral("&gt;"));
  return out;
}

void notifier::show(const std::string& title, const std::string& text, msgicon icon,
                    int timeoutms) {
  const balloon b{title, text, icon, timeoutms};
  // A lost bus connection moves any state to missed, and nothing ever leaves missed, so from then
  // on only the fallback note is shown.
  if (service_ != service::missed && !bus_.isConnected()) service_ = service::missed;
  switch (service_) {
    case service::missed:
      shownote(b);
      return;
    case service::unknown:
      // The first balloon starts the capability query, and any balloons shown while it runs wait
      // in waiting_.
      waiting_.push_back(b);
      askcapabilities();
      return;
    case service::asking:
      waiting_.push_back(b);
      return;
    case service::plain:
    case service::markup:
      send(b);
      return;
  }
}

void notifier::askcapabilities() {
  service_ = service::asking;
  const auto call = QDBusMessage::createMethodCall(servicename, objectpath, servicename,
                                                   QStringLiteral("GetCapabilities"));
  auto* watcher = new QDBusPendingCallWatcher(
      bus_.asyncCall(call, static_cast<int>(bound_.count())), calls_.get());
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, calls_.get(),
                   [this](QDBusPendingCallWatcher* w) {
                     w->deleteLater();
                     QDBusPendingReply<QStringList> reply = *w;
                     // The queue is taken out and cleared before any balloon is delivered, so the
                     // member is empty and usable again while the balloons are sent.
                     auto waiting = std::move(waiting_);
                     waiting_.clear();
                     if (reply.isError()) {
                       service_ = service::missed;
                       for (const auto& b : waiting) shownote(b);
                       return;
                     }
                     // A server that lists body-markup gets escaped bodies; any other server gets
                     // the text as it is.
                     service_ = reply.value().contains(QStringLiteral("body-markup"))
                                    ? service::markup
                                    : service::plain;
                     // Sending the queue goes through the single next_ slot, so for a queue of a,
                     // b, c, a is sent, b is overwritten by c, and only a and c reach the server.
                     for (const auto& b : waiting) send(b);
                   });
}

void notifier::send(const balloon& b) {
  // While one Notify call is pending, a newer balloon takes the single waiting slot and replaces
  // whatever was there.
  if (sending_) {
    next_ = b;
    return;
  }
  sending_ = true;
  auto call = QDBusMessage::createMethodCall(servicename, objectpath, servicename,
                                             QStringLiteral("Notify"));
  QVariantMap hints;
  // In the notification spec, urgency 1 is normal.
  hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(1));
  // Passing the id of the last notification as the replaces id asks the server to update that
  // notification instead of stacking a new one; the reply's id is then kept for the next call.
  call << QStringLiteral("QuorvinVPN") << lastid_ << iconname(b.icon) << qs(b.title)
       << body(b.text, service_ == service::markup) << QStringList() << hints
       << static_cast<int>(b.timeoutms);
  auto* watcher = new QDBusPendingCallWatcher(
      bus_.asyncCall(call, static_cast<int>(bound_.count())), calls_.get());
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, calls_.get(),
                   [this, b](QDBusPendingCallWatcher* w) {
                     w->deleteLater();
                     QDBusPendingReply<unsigned int> reply = *w;
                     sending_ = false;
                     if (reply.isError()) {
                       missed(b);
                     } else {
                       lastid_ = reply.value();
                     }
                     if (!next_) return;
                     // next_ is emptied before the send, so a nested send starts from a clear
                     // slot.
                     const balloon n = *std::exchange(next_, std::nullopt);
                     // The reply just handled may have switched the mode to missed, in which case
                     // the waiting balloon goes to the note instead.
                     if (service_ == service::missed) {
                       shownote(n);
                     } else {
                       send(n);
                     }
                   });
}

void notifier::missed(const balloon& b) {
  service_ = service::missed;
  shownote(b);
}

void notifier::shownote(const balloon& b) {
  // The note takes no focus and blocks nothing.
  if (!note_) {
    // The label is created once and reused, has no parent and is owned by note_; turning off
    // delete-on-close keeps a close from freeing it under the unique_ptr.
    note_ = std::make_unique<QLabel>(nullptr, Qt::ToolTip | Qt::FramelessWindowHint |
                                                  Qt::WindowStaysOnTopHint |
                                                  Qt::WindowDoesNotAcceptFocus);
    note_->setObjectName("balloonnote");
    note_->setAttribute(Qt::WA_ShowWithoutActivating);
    note_->setAttribute(Qt::WA_DeleteOnClose, false);
    note_->setMargin(10);
    note_->setTextFormat(Qt::RichText);
    note_->setWordWrap(true);
    note_->setMaximumWidth(320);
    note_->setStyleSheet(
        "QLabel { background: #ffffe1; color: black; border: 1px solid #808080; }");
    // The timer is a child of the label and goes with it; firing once, it hides the note.
    notetimer_ = new QTimer(note_.get());
    notetimer_->setSingleShot(true);
    QObject::connect(notetimer_, &QTimer::timeout, note_.get(), &QWidget::hide);
  }
  // The label renders rich text, so title and text are escaped before the bold tag and line breaks
  // are added; newlines become breaks only after escaping.
  note_->setText("<b>" + qs(b.title).toHtmlEscaped() + "</b><br>" +
                 qs(b.text).toHtmlEscaped().replace('\n', "<br>"));
  // Resizing to the new text first makes the width and height used for placement those of this
  // balloon.
  note_->adjustSize();
  QRect area;
  if (QWidget* over = anchor_ ? anchor_() : nullptr) {
    area = over->frameGeometry();
  } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
    area = screen->availableGeometry();
  }
  // The note goes 12 pixels in from the bottom-right of the anchor window or the screen. For
  // example, with area right 1919 and a note 300 wide, x is 1607; with no anchor and no screen the
  // rectangle is empty.
  note_->move(area.right() - note_->width() - 12, area.bottom() - note_->height() - 12);
  note_->show();
  // Starting the single-shot timer again restarts the countdown for each balloon, and a timeout of
  // zero or less becomes 10 seconds.
  notetimer_->start(b.timeoutms > 0 ? b.timeoutms : 10000);
}

}  // namespace quorvin
