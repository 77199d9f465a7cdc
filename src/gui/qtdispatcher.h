#pragma once

// The view's watch over every event of the application, for its registered windows.

#include <QAbstractItemView>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPoint>
#include <QPointer>
#include <QTimer>

#include "gui/qtview.h"
#include "gui/qtviewparts.h"

namespace quorvin {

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
          if (f->name == viewparts::mainname && w->isMinimized() && v_.hastray()) {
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
      const std::string name = viewparts::ss(p->objectName());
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
    v_.fire(f.name, viewparts::ss(list->objectName()), uievent::click);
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
    const std::string name = viewparts::ss(combo->objectName());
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

}  // namespace quorvin
