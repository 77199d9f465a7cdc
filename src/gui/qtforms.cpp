// The windows' life: placing, showing (also modally), closing and ending the process.
#include <QEventLoop>
#include <QGuiApplication>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QWidget>
#include <cstdlib>
#include <iostream>
#include <utility>

#include "gui/forms.h"
#include "gui/guard.h"
#include "gui/qtview.h"
#include "gui/qtviewparts.h"

namespace quorvin {

using namespace viewparts;

void qtview::place(form& f) {
  if (f.placed) return;
  f.placed = true;
  QWidget* w = made(f);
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
  QWidget* w = made(f);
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
  QWidget* w = made(*f);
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
  made(*f)->move(left, top);
  f->placed = true;
}

void qtview::settrayvisible(bool on) {
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
  if (on) {
    tray().setVisible(true);
  } else if (tray_) {
    tray_->setVisible(false);
  }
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
