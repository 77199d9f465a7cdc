#pragma once

#include <QTextBrowser>
#include <QUrl>
#include <functional>

namespace quorvin {

// A light web panel: shows a page's HTML without a browser engine (no scripts, no remote
// images); a link opens through the given opener, normally the desktop's browser. The
// page itself is fetched elsewhere and handed over with `showpage`.
class webpanel : public QTextBrowser {
  Q_OBJECT

 public:
  explicit webpanel(QWidget* parent = nullptr);

  // Starts a navigation: the panel goes blank and remembers the address; returns the
  // navigation's number, which `showpage` must bring back.
  unsigned begin(const QUrl& url);
  // Shows the page of navigation `number`; an older navigation's page is dropped.
  void showpage(unsigned number, const QString& html);

  const QUrl& address() const { return address_; }
  void setopener(std::function<void(const QUrl&)> opener) { opener_ = std::move(opener); }

  QVariant loadResource(int type, const QUrl& name) override;

 private:
  QUrl address_;
  unsigned number_ = 0;
  std::function<void(const QUrl&)> opener_;
};

// The page text without its scripts and other parts a text browser would print.
QString lightenhtml(const QString& html);

}  // namespace quorvin
