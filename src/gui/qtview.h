#pragma once

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gui/messagebox.h"
#include "gui/notifier.h"
#include "gui/workers.h"
#include "support/eventloop.h"
#include "support/http.h"
#include "support/view.h"

class QEventLoop;
class QSystemTrayIcon;
class QTimer;
class QWidget;

namespace quorvin {

// The view on Qt widgets. Every window of the client is made hidden when first used
// (a text set before that waits for it), and found by its form name ("Tfrmmain", "Tfrmlogin",
// "TForm1" ... "TForm7"); its controls are found by object name and handled by their kind:
//  - labels, buttons, check and radio boxes, edits, group boxes (title), menus and menu
//    items, hint boxes and web panels take and give their text;
//  - drop-down boxes and list boxes take items and a selection; a drop-down box's text
//    is its current item, and setting its text picks the item with that text, if any;
//  - "<list>.<n>" names column n's header of the list <list> (for example "vt1.1");
//  - the main window's status bar holds two panels named "StatusBar1.0" and
//    "StatusBar1.1";
//  - the empty name is the window itself (caption, visibility, focus).
// A radio button's click handler runs whenever it becomes checked, by whatever hand
// (the user's or the program's), as a click on it would.
// A window shown modally is made afresh once it has closed, so each opening starts from
// the design state; handlers bound to it stay bound.
class qtview : public view {
 public:
  qtview(eventloop& loop, httpclient http);
  ~qtview() override;

  void settext(ctl c, const std::string& text) override;
  std::string text(ctl c) const override;
  void setcolor(ctl c, rgb color) override;
  void setenabled(ctl c, bool on) override;
  bool enabled(ctl c) const override;
  void setvisible(ctl c, bool on) override;
  bool visible(ctl c) const override;
  void setfocus(ctl c) override;
  void setchecked(ctl c, bool on) override;
  bool checked(ctl c) const override;
  void setitems(ctl c, const std::vector<std::string>& items) override;
  std::vector<std::string> items(ctl c) const override;
  void setselected(ctl c, int index) override;
  int selected(ctl c) const override;
  void selectitem(ctl c, const std::string& text) override;

  msganswer messagebox(std::string_view form, const std::string& text, const std::string& caption,
                       msgicon icon, msgbuttons buttons) override;
  void balloon(const std::string& title, const std::string& text, msgicon icon,
               int timeoutms) override;
  void settrayhint(const std::string& hint) override;
  void minimize(std::string_view form) override;
  void minimizetotray() override;
  void repaint(std::string_view form) override;
  void openurl(const std::string& url) override;
  void navigate(ctl panel, const std::string& url) override;
  void setclipboard(const std::string& text) override;
  // Qt's own texts (standard buttons) follow the interface language.
  void setlanguage(int langmode) override;

  void bind(ctl c, uievent e, std::function<void()> handler) override;
  void bindclosequery(std::string_view form, std::function<bool()> handler) override;
  void bindclose(std::string_view form, std::function<void()> handler) override;

  void showform(std::string_view form) override;
  void showmodal(std::string_view form) override;
  void closeform(std::string_view form) override;
  bool formvisible(std::string_view form) const override;
  void restore() override;
  placement geometry(std::string_view form) const override;
  void moveform(std::string_view form, int left, int top) override;
  // In qtplacement.cpp.
  placement controlplacement(ctl c) const override;
  void movecontrol(ctl c, int left, int top) override;
  void settrayvisible(bool on) override;
  void endprocess(int code) override;

  void setrows(ctl list, const std::vector<listrow>& rows) override;
  void setrow(ctl list, int index, const listrow& row) override;
  void reorderrows(ctl list, const std::vector<int>& from) override;
  std::vector<listrow> rows(ctl list) const override;
  int focusedrow(ctl list) const override;
  void setfocusedrow(ctl list, int index) override;
  int clickedcolumn(ctl list) const override;
  void setsortmark(ctl list, int column, bool ascending) override;

  // --- beyond the logic's view ---

  // The window of a form, made now if it was not yet; null for an unknown name.
  QWidget* window(std::string_view form) const;
  // The form's window if it is made; makes nothing.
  QWidget* madewindow(std::string_view form) const;
  // Whether the form's window is made and visible; makes nothing.
  bool shown(std::string_view form) const;
  // The control of a form by object name, as the view finds it.
  QObject* control(ctl c) const;
  static const std::vector<std::string>& formnames();

  // Runs before the process ends (stops the demo's stand-in service).
  void atexit(std::function<void()> hook) { atexit_ = std::move(hook); }
  // What ends the process after the at-exit hook; std::_Exit by default. Tests replace
  // it to stay alive.
  void setexitfunction(std::function<void(int)> exitfn) { exit_ = std::move(exitfn); }
  // Asked to end from outside (SIGTERM, SIGINT). By default the main window closes
  // through its close path when it is shown, otherwise the process ends with 0.
  void onterminate(std::function<void()> handler) { onterminate_ = std::move(handler); }
  void terminate();
  // Where addresses go instead of the desktop's browser (tests, the tour).
  void setopener(std::function<void(const QUrl&)> opener) { opener_ = std::move(opener); }

  // Where balloons go without a tray: the notification service on `bus` (the session
  // bus by default), else the small note.
  void setnotificationbus(const QDBusConnection& bus);
  // The last balloon shown, as title and text (the fallback note shows the same).
  const std::pair<std::string, std::string>& lastballoon() const { return lastballoon_; }
  // Whether a system tray is in use (false on the offscreen platform).
  bool hastray() const;

 private:
  struct form {
    std::string name;
    std::unique_ptr<QWidget> owner;  // null until the window is first used
    // Texts and item choices made before the window was, in order.
    std::vector<std::function<void()>> pending;
    QEventLoop* modalloop = nullptr;
    bool open = false;       // shown and not closed since (hidden in the tray counts as open)
    bool byprogram = false;  // a close asked by the logic skips the close query
    bool placed = false;     // moved by the logic or centred once
    bool showing = false;    // inside show(): a close then hides once the show is done
  };
  class dispatcher;

  form* findform(std::string_view name);
  const form* findform(std::string_view name) const;
  form* formof(const QWidget* window);
  // The form's window, made now if it was not yet.
  QWidget* made(form& f);
  // Keeps `change` for the form's window when it is not made yet; false when it is.
  bool later(std::string_view form, std::function<void()> change);
  void build(form& f);
  void wire(form& f);
  void place(form& f);
  void reveal(form& f);
  QSystemTrayIcon& tray();
  void fire(std::string_view form, std::string_view name, uievent e);
  bool hasbinding(std::string_view form, std::string_view name, uievent e) const;
  // Close event of a form's window; true when the close goes on.
  bool closing(form& f);
  bool keypress(form& f, QWidget* receiver, int key);

  eventloop& loop_;
  httpclient http_;
  std::map<std::string, form, std::less<>> forms_;
  std::map<std::string, std::function<void()>, std::less<>> handlers_;
  std::map<std::string, std::function<bool()>, std::less<>> closequeries_;
  std::map<std::string, std::function<void()>, std::less<>> closes_;
  std::unique_ptr<dispatcher> dispatcher_;
  std::unique_ptr<QSystemTrayIcon> tray_;  // made when first needed
  std::unique_ptr<notifier> notifier_;     // the balloons without a tray
  std::function<void()> atexit_;
  std::function<void(int)> exit_;
  std::function<void()> onterminate_;
  std::function<void(const QUrl&)> opener_;
  std::pair<std::string, std::string> lastballoon_;
  qttexts qttexts_;
  workers workers_;
  friend class dispatcher;
};

}  // namespace quorvin
