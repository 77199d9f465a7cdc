// The Qt view: its windows made and found by form name, their controls bound to the
// logic's handlers by object name, and the close and key events those handlers see.
#include "gui/qtview.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSystemTrayIcon>
#include <QTreeView>
#include <QWidget>
#include <utility>

#include "gui/forms.h"
#include "gui/guard.h"
#include "gui/linemodel.h"
#include "gui/qtdispatcher.h"
#include "gui/qtviewparts.h"
#include "gui/webpanel.h"

namespace quorvin {

using namespace viewparts;

qtview::qtview(eventloop& loop, httpclient http)
    : loop_(loop), http_(std::move(http)), dispatcher_(std::make_unique<dispatcher>(*this)) {
  // The windows are made when first used, so the login window shows without waiting for
  // the others.
  for (const auto& name : formnames()) forms_[name].name = name;
  // The session bus (and Qt's thread for it) waits for the first balloon without a tray.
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

QWidget* qtview::window(std::string_view name) const {
  // Making a window on first use changes nothing the logic can see.
  auto* self = const_cast<qtview*>(this);
  form* f = self->findform(name);
  return f ? self->made(*f) : nullptr;
}

QWidget* qtview::madewindow(std::string_view name) const {
  const auto* f = findform(name);
  return f ? f->owner.get() : nullptr;
}

bool qtview::shown(std::string_view form) const {
  const QWidget* w = madewindow(form);
  return w && w->isVisible();
}

QWidget* qtview::made(form& f) {
  if (!f.owner) build(f);
  return f.owner.get();
}

void qtview::build(form& f) {
  f.owner = makeform(f.name);
  f.open = false;
  f.placed = false;
  f.byprogram = false;
  wire(f);
  // What the logic set before the window existed, as if set on it then.
  for (const auto& change : std::exchange(f.pending, {})) change();
}

bool qtview::later(std::string_view name, std::function<void()> change) {
  form* f = findform(name);
  if (!f || f->owner) return false;
  f->pending.push_back(std::move(change));
  return true;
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

QSystemTrayIcon& qtview::tray() {
  if (tray_) return *tray_;
  tray_ = std::make_unique<QSystemTrayIcon>(appicon());
  if (QWidget* main = window(mainname)) {
    tray_->setContextMenu(main->findChild<QMenu*>("traymenu"));
    tray_->setToolTip(main->windowTitle());
  }
  QObject::connect(tray_.get(), &QSystemTrayIcon::activated,
                   [this](QSystemTrayIcon::ActivationReason why) {
                     if (why == QSystemTrayIcon::Trigger) restore();
                   });
  return *tray_;
}

bool qtview::hastray() const {
  return QSystemTrayIcon::isSystemTrayAvailable();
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

void qtview::bind(ctl c, uievent e, std::function<void()> handler) {
  handlers_[eventkey(c.form, c.name, e)] = std::move(handler);
}

void qtview::bindclosequery(std::string_view form, std::function<bool()> handler) {
  closequeries_[std::string(form)] = std::move(handler);
}

void qtview::bindclose(std::string_view form, std::function<void()> handler) {
  closes_[std::string(form)] = std::move(handler);
}

}  // namespace quorvin
