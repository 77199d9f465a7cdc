#include "gui/webpanel.h"

#include <QRegularExpression>

namespace quorvin {

webpanel::webpanel(QWidget* parent) : QTextBrowser(parent) {
  setOpenLinks(false);
  setOpenExternalLinks(false);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl& link) {
    if (opener_) opener_(address_.resolved(link));
  });
}

unsigned webpanel::begin(const QUrl& url) {
  address_ = url;
  clear();
  return ++number_;
}

void webpanel::showpage(unsigned number, const QString& html) {
  if (number != number_) return;
  setHtml(lightenhtml(html));
}

QVariant webpanel::loadResource(int, const QUrl&) {
  // Linked images and style sheets stay out: the panel never reaches the network or the disk.
  return {};
}

QString lightenhtml(const QString& html) {
  static const QRegularExpression hidden(
      QStringLiteral("<(script|noscript|iframe|object)\\b.*?</\\1\\s*>"),
      QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
  QString out = html;
  out.remove(hidden);
  return out;
}

}  // namespace quorvin
