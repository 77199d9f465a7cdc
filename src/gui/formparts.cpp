#include "gui/formparts.h"

#include <QApplication>
#include <QPointer>
#include <QProxyStyle>

#include "gui/forms.h"

namespace quorvin {

namespace {

// Password boxes mask with "*": the mask character is the style's to give.
class maskstyle : public QProxyStyle {
 public:
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* answer) const override {
    if (hint == SH_LineEdit_PasswordCharacter) return '*';
    return QProxyStyle::styleHint(hint, option, widget, answer);
  }
};

// One style for every password box, owned by the application.
QStyle* passwordstyle() {
  static QPointer<maskstyle> style;
  if (!style) {
    style = new maskstyle;
    style->setParent(qApp);
  }
  return style;
}

}  // namespace

QLabel* namedlabel(const char* name, const char* text) {
  auto* label = new QLabel(QString::fromUtf8(text));
  label->setObjectName(QString::fromUtf8(name));
  // Texts from the back end are shown as they are, never as markup.
  label->setTextFormat(Qt::PlainText);
  return label;
}

QPushButton* namedbutton(const char* name, const char* text) {
  auto* button = new QPushButton(QString::fromUtf8(text));
  button->setObjectName(QString::fromUtf8(name));
  button->setAutoDefault(false);
  return button;
}

QLineEdit* namededit(const char* name, bool masked) {
  auto* edit = new QLineEdit;
  edit->setObjectName(QString::fromUtf8(name));
  if (masked) {
    edit->setEchoMode(QLineEdit::Password);
    edit->setStyle(passwordstyle());
  }
  return edit;
}

std::unique_ptr<QDialog> makedialog(const char* name, const char* caption, int width, int height) {
  auto w = std::make_unique<QDialog>();
  w->setObjectName(QString::fromUtf8(name));
  w->setWindowTitle(QString::fromUtf8(caption));
  w->setWindowIcon(appicon());
  w->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                    Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  w->setFixedSize(width, height);
  w->setProperty(centredproperty, true);
  return w;
}

}  // namespace quorvin
