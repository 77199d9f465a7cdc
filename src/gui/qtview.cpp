#include "gui/qtview.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTextEdit>
#include <QTimer>
#include <QTreeView>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <utility>

#include "gui/forms.h"
#include "gui/guard.h"
#include "gui/linemodel.h"
#include "gui/messagebox.h"
#include "gui/pagetext.h"
#include "gui/webpanel.h"

namespace quorvin {

namespace {

constexpr std::string_view mainname = "Tfrmmain";

QString qs(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<int>(s.size()));
}
std::string ss(const QString& s) {
  return s.toStdString();
}

std::string eventkey(std::string_view form, std::string_view name, uievent e) {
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

QAbstractItemModel* headermodel(QObject* o) {
  auto* list = qobject_cast<QAbstractItemView*>(o);
  return list ? list->model() : nullptr;
}

QSystemTrayIcon::MessageIcon trayicon(msgicon icon) {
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

bool webaddress(const QUrl& url) {
  return url.isValid() && (url.scheme() == "http" || url.scheme() == "https") &&
         !url.host().isEmpty();
}

}  // namespace

// Watches every event of the application for the registered windows: their close and
// show events, Enter and Esc, and double clicks on named controls.
class qtview::dispatcher : public QObject {
 public:
  explicit dispatcher(qtview& v) : v_(v) {}

  bool eventFilter(QObject* o, QEvent* e) override {
    auto* w = qobject_cast<QWidget*>(o);
    if (!w) return false;
    switch (e->type()) {
      case QEvent::Close:
        if (form* f = w->isWindow() ? v_.formof(w) : nullptr) {
          auto* close = static_cast<QCloseEvent*>(e);
          // Inside its show the window must not hide yet; it hides when the show is done.
          const bool closed = v_.closing(*f);
          close->setAccepted(closed && !f->showing);
          return true;
        }
        break;
      case QEvent::Show:
        // Shows by the program only; a window coming back from the task bar is no new show.
        if (form* f = w->isWindow() && !e->spontaneous() ? v_.formof(w) : nullptr) {
          v_.fire(f->name, "", uievent::show);
        }
        break;
      case QEvent::WindowStateChange:
        // Minimising the main window hides it into the tray, where there is one.
        if (form* f = w->isWindow() ? v_.formof(w) : nullptr) {
          if (f->name == mainname && w->isMinimized() && v_.hastray()) {
            QTimer::singleShot(0, w, [w] {
              if (w->isMinimized()) w->hide();
            });
          }
        }
        break;
      case QEvent::KeyPress:
        if (form* f = v_.formof(w->window())) {
          return v_.keypress(*f, w, static_cast<QKeyEvent*>(e)->key());
        }
        break;
      case QEvent::MouseButtonDblClick:
        if (secondpressonpopup(w, static_cast<QMouseEvent*>(e))) return true;
        if (form* f = v_.formof(w->window())) doubleclick(*f, w);
        break;
      case QEvent::MouseButtonRelease:
        if (form* f = v_.formof(w->window())) release(*f, w, static_cast<QMouseEvent*>(e));
        break;
      case QEvent::MouseButtonPress:
        if (secondpressonpopup(w, static_cast<QMouseEvent*>(e))) return true;
        if (auto* combo = qobject_cast<QComboBox*>(w); combo && v_.formof(w->window())) {
          pressedcombo_ = combo;
          pressedat_ = static_cast<QMouseEvent*>(e)->globalPosition().toPoint();
          sincepress_.start();
        }
        break;
      default:
        break;
    }
    return false;
  }

 private:
  void doubleclick(form& f, QWidget* w) {
    // The release that ends a double click is no click of its own.
    if (listofviewport(w)) skiprelease_ = true;
    for (QWidget* p = w; p && !p->isWindow(); p = p->parentWidget()) {
      const std::string name = ss(p->objectName());
      if (!name.empty() && v_.hasbinding(f.name, name, uievent::dblclick)) {
        v_.fire(f.name, name, uievent::dblclick);
        return;
      }
    }
  }

  // A click on a list is any click in it, on a row or not, as the logic chooses the
  // focused row itself.
  void release(form& f, QWidget* w, QMouseEvent* e) {
    QAbstractItemView* list = listofviewport(w);
    if (!list || e->button() != Qt::LeftButton) return;
    if (std::exchange(skiprelease_, false)) return;
    if (!w->rect().contains(e->position().toPoint())) return;
    v_.fire(f.name, ss(list->objectName()), uievent::click);
  }

  static QAbstractItemView* listofviewport(QWidget* w) {
    auto* list = w ? qobject_cast<QAbstractItemView*>(w->parentWidget()) : nullptr;
    return list && list->viewport() == w && !list->objectName().isEmpty() ? list : nullptr;
  }

  // A drop-down box opens its list on the first press, so the second press of a double
  // click lands on the list: that is the box's double click, when someone handles it.
  // A quick pick of another item is no double click: the press must stay in place.
  bool secondpressonpopup(QWidget* w, QMouseEvent* e) {
    QPointer<QComboBox> combo = pressedcombo_;
    if (!combo || !combo->view() || w->window() != combo->view()->window()) return false;
    if (sincepress_.elapsed() > QApplication::doubleClickInterval()) return false;
    const QPoint moved = e->globalPosition().toPoint() - pressedat_;
    if (moved.manhattanLength() > QApplication::startDragDistance()) return false;
    form* f = v_.formof(combo->window());
    const std::string name = ss(combo->objectName());
    if (!f || !v_.hasbinding(f->name, name, uievent::dblclick)) return false;
    pressedcombo_ = nullptr;
    combo->hidePopup();
    v_.fire(f->name, name, uievent::dblclick);
    return true;
  }

  qtview& v_;
  QPointer<QComboBox> pressedcombo_;
  QPoint pressedat_;
  QElapsedTimer sincepress_;
  bool skiprelease_ = false;
};

qtview::qtview(eventloop& loop, httpclient http)
    : loop_(loop), http_(std::move(http)), dispatcher_(std::make_unique<dispatcher>(*this)) {
  for (const auto& name : formnames()) {
    auto& f = forms_[name];
    f.name = name;
    build(f);
  }
  maketray();
  setnotificationbus(QDBusConnection::sessionBus());
  qApp->installEventFilter(dispatcher_.get());
}

qtview::~qtview() {
  qApp->removeEventFilter(dispatcher_.get());
  tray_.reset();
  notifier_.reset();
  for (auto& [name, f] : forms_) f.owner.reset();
}

const std::vector<std::string>& qtview::formnames() {
  static const std::vector<std::string> names = {"Tfrmmain", "Tfrmlogin", "TForm1", "TForm2",
                                                 "TForm3",   "TForm4",    "TForm6", "TForm7"};
  return names;
}

qtview::form* qtview::findform(std::string_view name) {
  auto it = forms_.find(name);
  return it == forms_.end() ? nullptr : &it->second;
}

const qtview::form* qtview::findform(std::string_view name) const {
  auto it = forms_.find(name);
  return it == forms_.end() ? nullptr : &it->second;
}

qtview::form* qtview::formof(const QWidget* window) {
  if (!window) return nullptr;
  for (auto& [name, f] : forms_) {
    if (f.owner.get() == window) return &f;
  }
  return nullptr;
}

QWidget* qtview::window(std::string_view form) const {
  const auto* f = findform(form);
  return f ? f->owner.get() : nullptr;
}

void qtview::build(form& f) {
  f.owner = makeform(f.name);
  f.open = false;
  f.placed = false;
  f.byprogram = false;
  wire(f);
}

void qtview::wire(form& f) {
  QWidget* w = f.owner.get();
  const std::string formname = f.name;
  for (QObject* o : w->findChildren<QObject*>()) {
    const std::string name = ss(o->objectName());
    if (name.empty()) continue;
    auto on = [this, formname, name](uievent e) {
      return [this, formname, name, e] { fire(formname, name, e); };
    };
    if (auto* radio = qobject_cast<QRadioButton*>(o)) {
      // A radio's handler runs whenever it becomes checked, by mouse, keys, assistive
      // technology or the program alike, and once per change.
      QObject::connect(radio, &QAbstractButton::toggled, w, [this, formname, name](bool on) {
        if (on) fire(formname, name, uievent::click);
      });
    } else if (auto* button = qobject_cast<QAbstractButton*>(o)) {
      QObject::connect(button, &QAbstractButton::clicked, w, [this, formname, name, button] {
        // A cancel button nobody handles closes its window, as a dialog's would.
        if (!hasbinding(formname, name, uievent::click) &&
            button->property(cancelproperty).toBool()) {
          button->window()->close();
          return;
        }
        fire(formname, name, uievent::click);
      });
    } else if (auto* action = qobject_cast<QAction*>(o)) {
      QObject::connect(action, &QAction::triggered, w, on(uievent::click));
    } else if (auto* combo = qobject_cast<QComboBox*>(o)) {
      QObject::connect(combo, &QComboBox::activated, w, on(uievent::change));
    } else if (auto* edit = qobject_cast<QLineEdit*>(o)) {
      QObject::connect(edit, &QLineEdit::textEdited, w, on(uievent::change));
    }
    if (auto* panel = qobject_cast<webpanel*>(o)) {
      panel->setopener([this](const QUrl& url) { openurl(ss(url.toString())); });
    }
    if (auto* tree = qobject_cast<QTreeView*>(o)) {
      if (auto* rows = qobject_cast<linemodel*>(tree->model())) {
        QObject::connect(tree->header(), &QHeaderView::sectionClicked, w,
                         [this, formname, name, rows](int column) {
                           rows->setclickedcolumn(column);
                           fire(formname, name, uievent::headerclick);
                         });
      }
    }
  }
}

void qtview::maketray() {
  tray_ = std::make_unique<QSystemTrayIcon>(appicon());
  if (QWidget* main = window(mainname)) {
    tray_->setContextMenu(main->findChild<QMenu*>("traymenu"));
    tray_->setToolTip(main->windowTitle());
  }
  QObject::connect(tray_.get(), &QSystemTrayIcon::activated,
                   [this](QSystemTrayIcon::ActivationReason why) {
                     if (why == QSystemTrayIcon::Trigger) restore();
                   });
}

bool qtview::hastray() const {
  return tray_ && QSystemTrayIcon::isSystemTrayAvailable();
}

bool qtview::hasbinding(std::string_view form, std::string_view name, uievent e) const {
  return handlers_.count(eventkey(form, name, e)) > 0;
}

void qtview::fire(std::string_view form, std::string_view name, uievent e) {
  auto it = handlers_.find(eventkey(form, name, e));
  if (it == handlers_.end()) return;
  auto handler = it->second;  // the handler may rebind itself
  const std::string where = std::string(form) + "." + std::string(name);
  runguarded(where, handler);
}

bool qtview::closing(form& f) {
  if (!f.byprogram) {
    auto it = closequeries_.find(f.name);
    if (it != closequeries_.end()) {
      auto query = it->second;
      bool go = true;
      runguarded(f.name + " close query", [&] { go = query(); });
      if (!go) return false;
    }
  }
  f.byprogram = false;
  f.open = false;
  if (!f.showing) f.owner->hide();
  if (f.modalloop) f.modalloop->quit();
  auto it = closes_.find(f.name);
  if (it != closes_.end()) {
    auto handler = it->second;
    runguarded(f.name + " close", handler);
  }
  // The main window's close ends the process; should its handler not, the loop ends.
  if (f.name == mainname) QCoreApplication::quit();
  return true;
}

bool qtview::keypress(form& f, QWidget* receiver, int key) {
  const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
  const bool escape = key == Qt::Key_Escape;
  if (!enter && !escape) return false;
  const uievent e = enter ? uievent::enterkey : uievent::escapekey;
  QWidget* w = f.owner.get();
  for (QWidget* p = receiver; p && p != w; p = p->parentWidget()) {
    const std::string name = ss(p->objectName());
    if (!name.empty() && hasbinding(f.name, name, e)) {
      fire(f.name, name, e);
      return true;
    }
  }
  if (enter) {
    // Enter on a push button presses that button, as on the original windows.
    if (auto* button = qobject_cast<QPushButton*>(receiver)) {
      button->click();
      return true;
    }
    if (hasbinding(f.name, "", e)) {
      fire(f.name, "", e);
      return true;
    }
    return false;  // a dialog presses its default button
  }
  if (hasbinding(f.name, "", e)) {
    fire(f.name, "", e);
    return true;
  }
  if (f.name == mainname) return false;
  for (auto* button : w->findChildren<QAbstractButton*>()) {
    if (button->property(cancelproperty).toBool() && button->isVisible() && button->isEnabled()) {
      button->click();
      return true;
    }
  }
  w->close();
  return true;
}

namespace {

target resolve(QWidget* window, std::string_view name) {
  if (!window) return {};
  if (name.empty()) return {window};
  const QString qname = qs(name);
  if (QObject* o = window->findChild<QObject*>(qname)) return {o};
  // "<list>.<n>": a column header of a list.
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) return {};
  int column = 0;
  for (char c : name.substr(dot + 1)) {
    if (c < '0' || c > '9' || column > 1000) return {};
    column = column * 10 + (c - '0');
  }
  QObject* list = window->findChild<QObject*>(qs(name.substr(0, dot)));
  auto* model = headermodel(list);
  if (!model || column >= model->columnCount()) return {};
  return {list, column};
}

}  // namespace

QObject* qtview::control(ctl c) const {
  const auto t = resolve(window(c.form), c.name);
  return t.column < 0 ? t.object : nullptr;
}

void qtview::settext(ctl c, const std::string& text) {
  const auto t = resolve(window(c.form), c.name);
  if (!t.object) return;
  const QString q = qs(text);
  QObject* o = t.object;
  if (t.column >= 0) {
    headermodel(o)->setHeaderData(t.column, Qt::Horizontal, q);
  } else if (c.name.empty()) {
    static_cast<QWidget*>(o)->setWindowTitle(q);
  } else if (auto* menu = qobject_cast<QMenu*>(o)) {
    menu->setTitle(q);
  } else if (auto* action = qobject_cast<QAction*>(o)) {
    action->setText(q);
  } else if (auto* label = qobject_cast<QLabel*>(o)) {
    label->setText(q);
  } else if (auto* button = qobject_cast<QAbstractButton*>(o)) {
    button->setText(q);
  } else if (auto* edit = qobject_cast<QLineEdit*>(o)) {
    edit->setText(q);
  } else if (auto* combo = qobject_cast<QComboBox*>(o)) {
    // A fixed list shows only its items: the text picks the item that has it, if any.
    const int index = combo->findText(q, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0) {
      combo->setCurrentIndex(index);
    } else if (combo->isEditable()) {
      combo->setEditText(q);
    }
  } else if (auto* group = qobject_cast<QGroupBox*>(o)) {
    group->setTitle(q);
  } else if (auto* plain = qobject_cast<QPlainTextEdit*>(o)) {
    plain->setPlainText(q);
  } else if (auto* rich = qobject_cast<QTextEdit*>(o)) {
    rich->setPlainText(q);
  } else if (auto* list = qobject_cast<QListWidget*>(o)) {
    const auto found = list->findItems(q, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (!found.isEmpty()) list->setCurrentItem(found.front());
  }
}

std::string qtview::text(ctl c) const {
  const auto t = resolve(window(c.form), c.name);
  if (!t.object) return {};
  QObject* o = t.object;
  if (t.column >= 0) return ss(headermodel(o)->headerData(t.column, Qt::Horizontal).toString());
  if (c.name.empty()) return ss(static_cast<QWidget*>(o)->windowTitle());
  if (auto* menu = qobject_cast<QMenu*>(o)) return ss(menu->title());
  if (auto* action = qobject_cast<QAction*>(o)) return ss(action->text());
  if (auto* label = qobject_cast<QLabel*>(o)) return ss(label->text());
  if (auto* button = qobject_cast<QAbstractButton*>(o)) return ss(button->text());
  if (auto* edit = qobject_cast<QLineEdit*>(o)) return ss(edit->text());
  if (auto* combo = qobject_cast<QComboBox*>(o)) return ss(combo->currentText());
  if (auto* group = qobject_cast<QGroupBox*>(o)) return ss(group->title());
  if (auto* plain = qobject_cast<QPlainTextEdit*>(o)) return ss(plain->toPlainText());
  if (auto* rich = qobject_cast<QTextEdit*>(o)) return ss(rich->toPlainText());
  if (auto* list = qobject_cast<QListWidget*>(o)) {
    return list->currentItem() ? ss(list->currentItem()->text()) : std::string();
  }
  return {};
}

void qtview::setcolor(ctl c, rgb color) {
  const auto t = resolve(window(c.form), c.name);
  if (!t.object) return;
  const QColor q(color.r, color.g, color.b);
  if (t.column >= 0) {
    headermodel(t.object)->setHeaderData(t.column, Qt::Horizontal, QBrush(q), Qt::ForegroundRole);
    return;
  }
  auto* w = qobject_cast<QWidget*>(t.object);
  if (!w || qobject_cast<QMenu*>(w)) return;
  QPalette p = w->palette();
  // Disabled controls keep the grey of the system.
  for (auto group : {QPalette::Active, QPalette::Inactive}) {
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
      p.setColor(group, role, q);
    }
  }
  w->setPalette(p);
}

void qtview::setenabled(ctl c, bool on) {
  QObject* o = control(c);
  if (auto* menu = qobject_cast<QMenu*>(o)) {
    menu->menuAction()->setEnabled(on);
  } else if (auto* w = qobject_cast<QWidget*>(o)) {
    w->setEnabled(on);
  } else if (auto* action = qobject_cast<QAction*>(o)) {
    action->setEnabled(on);
  }
}

bool qtview::enabled(ctl c) const {
  QObject* o = control(c);
  if (auto* menu = qobject_cast<QMenu*>(o)) return menu->menuAction()->isEnabled();
  if (auto* w = qobject_cast<QWidget*>(o)) return w->isEnabled();
  if (auto* action = qobject_cast<QAction*>(o)) return action->isEnabled();
  return false;
}

void qtview::setvisible(ctl c, bool on) {
  if (c.name.empty()) {
    if (on) {
      showform(c.form);
    } else if (QWidget* w = window(c.form)) {
      w->hide();
    }
    return;
  }
  QObject* o = control(c);
  if (auto* menu = qobject_cast<QMenu*>(o)) {
    menu->menuAction()->setVisible(on);
  } else if (auto* w = qobject_cast<QWidget*>(o)) {
    w->setVisible(on);
  } else if (auto* action = qobject_cast<QAction*>(o)) {
    action->setVisible(on);
  }
}

bool qtview::visible(ctl c) const {
  QObject* o = control(c);
  if (c.name.empty()) {
    auto* w = qobject_cast<QWidget*>(o);
    return w && w->isVisible();
  }
  if (auto* menu = qobject_cast<QMenu*>(o)) return menu->menuAction()->isVisible();
  if (auto* w = qobject_cast<QWidget*>(o)) return w->isVisibleTo(w->window());
  if (auto* action = qobject_cast<QAction*>(o)) return action->isVisible();
  return false;
}

void qtview::setfocus(ctl c) {
  auto* w = qobject_cast<QWidget*>(control(c));
  if (!w) return;
  if (c.name.empty()) {
    w->activateWindow();
  } else {
    w->setFocus(Qt::OtherFocusReason);
  }
}

void qtview::setchecked(ctl c, bool on) {
  QObject* o = control(c);
  if (auto* button = qobject_cast<QAbstractButton*>(o)) {
    button->setChecked(on);
  } else if (auto* action = qobject_cast<QAction*>(o)) {
    action->setChecked(on);
  }
}

bool qtview::checked(ctl c) const {
  QObject* o = control(c);
  if (auto* button = qobject_cast<QAbstractButton*>(o)) return button->isChecked();
  if (auto* action = qobject_cast<QAction*>(o)) return action->isChecked();
  return false;
}

void qtview::setitems(ctl c, const std::vector<std::string>& items) {
  QStringList list;
  for (const auto& item : items) list << qs(item);
  QObject* o = control(c);
  if (auto* combo = qobject_cast<QComboBox*>(o)) {
    combo->clear();
    combo->addItems(list);
    combo->setCurrentIndex(-1);
  } else if (auto* box = qobject_cast<QListWidget*>(o)) {
    box->clear();
    box->addItems(list);
    box->setCurrentRow(-1);
  }
}

std::vector<std::string> qtview::items(ctl c) const {
  std::vector<std::string> out;
  QObject* o = control(c);
  if (auto* combo = qobject_cast<QComboBox*>(o)) {
    for (int i = 0; i < combo->count(); ++i) out.push_back(ss(combo->itemText(i)));
  } else if (auto* box = qobject_cast<QListWidget*>(o)) {
    for (int i = 0; i < box->count(); ++i) out.push_back(ss(box->item(i)->text()));
  }
  return out;
}

void qtview::setselected(ctl c, int index) {
  QObject* o = control(c);
  if (auto* combo = qobject_cast<QComboBox*>(o)) {
    combo->setCurrentIndex(index >= 0 && index < combo->count() ? index : -1);
  } else if (auto* box = qobject_cast<QListWidget*>(o)) {
    box->setCurrentRow(index >= 0 && index < box->count() ? index : -1);
  }
}

int qtview::selected(ctl c) const {
  QObject* o = control(c);
  if (auto* combo = qobject_cast<QComboBox*>(o)) return combo->currentIndex();
  if (auto* box = qobject_cast<QListWidget*>(o)) return box->currentRow();
  return -1;
}

msganswer qtview::messagebox(std::string_view form, const std::string& text,
                             const std::string& caption, msgicon icon, msgbuttons buttons) {
  QWidget* owner = window(form);
  if (owner && !owner->isVisible()) owner = nullptr;
  return showmessagebox(owner, text, caption, icon, buttons);
}

void qtview::setlanguage(int langmode) {
  qttexts_.apply(langmode);
}

void qtview::balloon(const std::string& title, const std::string& text, msgicon icon,
                     int timeoutms) {
  lastballoon_ = {title, text};
  if (hastray() && tray_->isVisible()) {
    tray_->showMessage(qs(title), qs(text), trayicon(icon), timeoutms);
  } else {
    notifier_->show(title, text, icon, timeoutms);
  }
}

void qtview::setnotificationbus(const QDBusConnection& bus) {
  notifier_ = std::make_unique<notifier>(bus, [this]() -> QWidget* {
    QWidget* main = window(mainname);
    return main && main->isVisible() ? main : nullptr;
  });
}

void qtview::settrayhint(const std::string& hint) {
  if (tray_) tray_->setToolTip(qs(hint));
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
  QWidget* w = window(form);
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

void qtview::bind(ctl c, uievent e, std::function<void()> handler) {
  handlers_[eventkey(c.form, c.name, e)] = std::move(handler);
}

void qtview::bindclosequery(std::string_view form, std::function<bool()> handler) {
  closequeries_[std::string(form)] = std::move(handler);
}

void qtview::bindclose(std::string_view form, std::function<void()> handler) {
  closes_[std::string(form)] = std::move(handler);
}

void qtview::place(form& f) {
  if (f.placed) return;
  f.placed = true;
  QWidget* w = f.owner.get();
  if (!w->property(centredproperty).toBool()) return;
  QScreen* screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  const QSize size = w->frameGeometry().size();
  w->move(area.center().x() - size.width() / 2, area.center().y() - size.height() / 2);
}

// Shows, raises and activates a window. A close asked for by the show handler takes
// effect once the window is fully shown, so that nothing of it (its modality above all)
// stays behind.
void qtview::reveal(form& f) {
  QWidget* w = f.owner.get();
  place(f);
  f.open = true;
  f.showing = true;
  if (w->isMinimized()) {
    w->showNormal();
  } else {
    w->show();
  }
  f.showing = false;
  if (!f.open) {
    w->hide();
    return;
  }
  w->raise();
  w->activateWindow();
}

void qtview::showform(std::string_view name) {
  if (form* f = findform(name)) reveal(*f);
}

void qtview::showmodal(std::string_view name) {
  form* f = findform(name);
  if (!f) return;
  QWidget* w = f->owner.get();
  QEventLoop modal;
  f->modalloop = &modal;
  if (!w->isVisible()) w->setWindowModality(Qt::ApplicationModal);
  reveal(*f);
  if (f->open) modal.exec(QEventLoop::DialogExec);
  f->modalloop = nullptr;
  // A modal window is gone once closed; the next opening gets a new one.
  std::unique_ptr<QWidget> old = std::move(f->owner);
  old->hide();
  build(*f);
  old.release()->deleteLater();
}

void qtview::closeform(std::string_view name) {
  form* f = findform(name);
  if (!f || !f->open) return;
  f->byprogram = true;
  f->owner->close();
  f->byprogram = false;
}

bool qtview::formvisible(std::string_view name) const {
  const form* f = findform(name);
  return f && f->open;
}

void qtview::restore() {
  if (form* f = findform(mainname)) reveal(*f);
}

view::placement qtview::geometry(std::string_view form) const {
  QWidget* w = window(form);
  if (!w) return {};
  const QRect r = w->frameGeometry();
  return {r.x(), r.y(), r.width(), r.height()};
}

void qtview::moveform(std::string_view name, int left, int top) {
  form* f = findform(name);
  if (!f) return;
  f->placed = true;
  f->owner->move(left, top);
}

void qtview::settrayvisible(bool on) {
  if (tray_ && QSystemTrayIcon::isSystemTrayAvailable()) tray_->setVisible(on);
}

void qtview::endprocess(int code) {
  if (atexit_) {
    auto hook = std::move(atexit_);
    atexit_ = nullptr;
    runguarded("exit", hook);
  }
  std::cout.flush();
  std::cerr.flush();
  std::fflush(stdout);
  std::fflush(stderr);
  if (exit_) {
    exit_(code);
    return;
  }
  std::_Exit(code);
}

namespace {

linemodel* rowsof(QObject* o) {
  auto* list = qobject_cast<QAbstractItemView*>(o);
  return list ? qobject_cast<linemodel*>(list->model()) : nullptr;
}

}  // namespace

void qtview::setrows(ctl list, const std::vector<listrow>& rows) {
  if (auto* model = rowsof(control(list))) model->setrows(rows);
}

void qtview::setrow(ctl list, int index, const listrow& row) {
  if (auto* model = rowsof(control(list))) model->setrow(index, row);
}

void qtview::reorderrows(ctl list, const std::vector<int>& from) {
  if (auto* model = rowsof(control(list))) model->reorderrows(from);
}

std::vector<listrow> qtview::rows(ctl list) const {
  const auto* model = rowsof(control(list));
  return model ? model->rows() : std::vector<listrow>{};
}

int qtview::focusedrow(ctl list) const {
  auto* view = qobject_cast<QAbstractItemView*>(control(list));
  if (!view || !rowsof(view)) return -1;
  const QModelIndex current = view->currentIndex();
  return current.isValid() ? current.row() : -1;
}

void qtview::setfocusedrow(ctl list, int index) {
  auto* view = qobject_cast<QAbstractItemView*>(control(list));
  auto* model = rowsof(view);
  if (!model) return;
  auto* selection = view->selectionModel();
  if (index < 0 || index >= model->rowCount()) {
    selection->clear();
    return;
  }
  // The focus follows its row through a re-sort without scrolling the list away from
  // where the user is looking.
  const bool scrolls = view->hasAutoScroll();
  view->setAutoScroll(false);
  selection->setCurrentIndex(model->index(index, 0),
                             QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  view->setAutoScroll(scrolls);
}

int qtview::clickedcolumn(ctl list) const {
  const auto* model = rowsof(control(list));
  return model ? model->clickedcolumn() : -1;
}

void qtview::setsortmark(ctl list, int column, bool ascending) {
  auto* tree = qobject_cast<QTreeView*>(control(list));
  if (!tree || !rowsof(tree)) return;
  tree->header()->setSortIndicator(column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

void qtview::terminate() {
  if (onterminate_) {
    auto handler = onterminate_;
    runguarded("terminate", handler);
    return;
  }
  if (formvisible(mainname)) {
    closeform(mainname);
  } else {
    endprocess(0);
  }
}

}  // namespace quorvin
