// Control access: a control found by its name and read or set by its kind.
#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

#include "gui/qtview.h"
#include "gui/qtviewparts.h"

namespace quorvin {

using namespace viewparts;

namespace {

// The whole name is tried first as a child's object name, so a control whose name contains a dot
// is found before the "<list>.<n>" reading. A target made from an object alone is read by the
// callers as "not a header", because they test column < 0. An empty name stands for the window
// itself.
target resolve(QWidget* window, std::string_view name) {
  if (!window) return {};
  if (name.empty()) return {window};
  const QString qname = qs(name);
  if (QObject* o = window->findChild<QObject*>(qname)) return {o};
  // "<list>.<n>": a column header of a list.
  const auto dot = name.rfind('.');
  // The last dot splits the name, so "a.b.3" looks for a list named "a.b". A name with no dot, or
  // one that ends in a dot, finds nothing.
  if (dot == std::string_view::npos || dot + 1 == name.size()) return {};
  int column = 0;
  for (char c : name.substr(dot + 1)) {
    // Only digits are accepted. Once the value passes 1000, the next digit is refused, so the
    // number never exceeds 10009 and cannot overflow an int.
    if (c < '0' || c > '9' || column > 1000) return {};
    column = column * 10 + (c - '0');
  }
  QObject* list = window->findChild<QObject*>(qs(name.substr(0, dot)));
  auto* model = headermodel(list);
  // There is no target when headermodel gives nothing for the list, or when the column is at or
  // past its column count: "files.5" fails on a list with 5 columns.
  if (!model || column >= model->columnCount()) return {};
  return {list, column};
}

}  // namespace

// A header target gives null here, so every method below that goes through control() acts only on
// whole objects.
QObject* qtview::control(ctl c) const {
  const auto t = resolve(window(c.form), c.name);
  return t.column < 0 ? t.object : nullptr;
}

void qtview::settext(ctl c, const std::string& text) {
  // A window not made yet keeps the text until it is.
  // A control's name is a view: the change keeps its own copy.
  if (later(c.form, [this, form = std::string(c.form), name = std::string(c.name), text] {
        // The replay runs settext again with copied strings and resolves the control afresh. When
        // later() takes the call, nothing is done now.
        settext({form, name}, text);
      })) {
    return;
  }
  const auto t = resolve(window(c.form), c.name);
  if (!t.object) return;
  const QString q = qs(text);
  QObject* o = t.object;
  // The empty name is tested before the kinds, so the window is always retitled, whatever its
  // class is.
  if (t.column >= 0) {
    headermodel(o)->setHeaderData(t.column, Qt::Horizontal, q);
  } else if (c.name.empty()) {
    // resolve gives the window itself for an empty name, so this object is a QWidget.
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
    // The match is exact and case sensitive: with the items "A" and "B", the text "b" matches
    // neither, and a box that is not editable stays as it was.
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
    // setPlainText makes markup characters in the text show literally instead of being rendered.
    rich->setPlainText(q);
  } else if (auto* list = qobject_cast<QListWidget*>(o)) {
    const auto found = list->findItems(q, Qt::MatchExactly | Qt::MatchCaseSensitive);
    // The first exact match becomes current. When nothing matches, the current item stays as it
    // was.
    if (!found.isEmpty()) list->setCurrentItem(found.front());
  }
}

// Mirrors settext kind by kind. A list with no current item, and any kind not listed here, give an
// empty string.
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
    // A header's colour is set as the foreground brush of that column's header data.
    headermodel(t.object)->setHeaderData(t.column, Qt::Horizontal, QBrush(q), Qt::ForegroundRole);
    return;
  }
  auto* w = qobject_cast<QWidget*>(t.object);
  // Menus and any object that is not a widget are left alone.
  if (!w || qobject_cast<QMenu*>(w)) return;
  QPalette p = w->palette();
  // Disabled controls keep the grey of the system.
  for (auto group : {QPalette::Active, QPalette::Inactive}) {
    // These three roles cover the text of labels, of edits and of buttons.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
      p.setColor(group, role, q);
    }
  }
  w->setPalette(p);
}

void qtview::setenabled(ctl c, bool on) {
  QObject* o = control(c);
  // QMenu is tested before QWidget because a menu is a widget too. Its menuAction is the entry
  // that stands for the menu in its parent, so that entry is what gets enabled or disabled.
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
    } else if (QWidget* w = madewindow(c.form)) {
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
  // isVisibleTo(window) counts a control as visible when it would appear once its window is shown,
  // even while the window itself is hidden.
  if (auto* w = qobject_cast<QWidget*>(o)) return w->isVisibleTo(w->window());
  if (auto* action = qobject_cast<QAction*>(o)) return action->isVisible();
  return false;
}

void qtview::setfocus(ctl c) {
  auto* w = qobject_cast<QWidget*>(control(c));
  if (!w) return;
  if (c.name.empty()) {
    // The empty name stands for the window, which is activated instead of focusing one control.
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
    // After the fill the current index is -1, so no item starts out selected. The list below does
    // the same with row -1.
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
    // Any index outside the items, negative or not, clears the choice: with 3 items, index 3 gives
    // -1.
    combo->setCurrentIndex(index >= 0 && index < combo->count() ? index : -1);
  } else if (auto* box = qobject_cast<QListWidget*>(o)) {
    box->setCurrentRow(index >= 0 && index < box->count() ? index : -1);
  }
}

void qtview::selectitem(ctl c, const std::string& text) {
  if (later(c.form, [this, form = std::string(c.form), name = std::string(c.name), text] {
        // Both this replay and the direct path below end in view::selectitem, once the window
        // exists.
        view::selectitem({form, name}, text);
      })) {
    return;
  }
  view::selectitem(c, text);
}

// Returns -1 when nothing is current, and for controls that are neither a combo box nor a list.
int qtview::selected(ctl c) const {
  QObject* o = control(c);
  if (auto* combo = qobject_cast<QComboBox*>(o)) return combo->currentIndex();
  if (auto* box = qobject_cast<QListWidget*>(o)) return box->currentRow();
  return -1;
}

}  // namespace quorvin
