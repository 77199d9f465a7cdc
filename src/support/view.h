#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvin {

// A control on a window, named as the windows name them: {"Tfrmmain", "statuslabel"}.
// An empty control name means the window itself (its caption, visibility, focus).
struct ctl {
  std::string_view form;
  std::string_view name;
};

struct rgb {
  int r = 0;
  int g = 0;
  int b = 0;
  bool operator==(const rgb&) const = default;
};

enum class msgicon { none, information, warning, error, question };
enum class msgbuttons { ok, yesno };
enum class msganswer { ok, yes, no, closed };

// What a user does to a control that the logic handles. `headerclick` is a click on a
// list's column header; `clickedcolumn` tells which.
enum class uievent { click, dblclick, change, enterkey, escapekey, show, headerclick };

// One row of a list view as the user sees it: its cells, and the background its delay
// gives it (none: the list's own). The list paints its focused row itself.
struct listrow {
  std::vector<std::string> cells;
  std::optional<rgb> background;
  bool operator==(const listrow&) const = default;
};

// Moves `rows` into the order `from` gives (row i becomes the row that was at from[i]),
// without copying a row. False, and nothing moved, when `from` is no permutation of them.
inline bool permuterows(std::vector<listrow>& rows, const std::vector<int>& from) {
  const std::size_t n = rows.size();
  if (from.size() != n) return false;
  std::vector<char> seen(n, 0);
  for (const int f : from) {
    if (f < 0 || static_cast<std::size_t>(f) >= n || seen[static_cast<std::size_t>(f)])
      return false;
    seen[static_cast<std::size_t>(f)] = 1;
  }
  // Each cycle of the permutation is walked once, holding one row aside.
  for (std::size_t start = 0; start < n; ++start) {
    if (!seen[start]) continue;
    seen[start] = 0;
    if (static_cast<std::size_t>(from[start]) == start) continue;
    listrow held = std::move(rows[start]);
    std::size_t j = start;
    for (;;) {
      const auto k = static_cast<std::size_t>(from[j]);
      if (k == start) {
        rows[j] = std::move(held);
        break;
      }
      rows[j] = std::move(rows[k]);
      seen[k] = 0;
      j = k;
    }
  }
  return true;
}

// What the logic sees of the screen. The Qt windows implement it by object name; tests
// use the recording view, which keeps what a user would see. Every call comes from the
// interface thread. A control that does not exist is ignored by setters and reads as
// empty, false or -1.
class view {
 public:
  virtual ~view() = default;

  virtual void settext(ctl c, const std::string& text) = 0;
  virtual std::string text(ctl c) const = 0;
  // Colour of a control's text.
  virtual void setcolor(ctl c, rgb color) = 0;
  virtual void setenabled(ctl c, bool on) = 0;
  virtual bool enabled(ctl c) const = 0;
  virtual void setvisible(ctl c, bool on) = 0;
  virtual bool visible(ctl c) const = 0;
  virtual void setfocus(ctl c) = 0;
  virtual void setchecked(ctl c, bool on) = 0;
  virtual bool checked(ctl c) const = 0;

  // Items of a list or drop-down box and its selected index (-1 for none).
  virtual void setitems(ctl c, const std::vector<std::string>& items) = 0;
  virtual std::vector<std::string> items(ctl c) const = 0;
  virtual void setselected(ctl c, int index) = 0;
  virtual int selected(ctl c) const = 0;
  // Selects the first item whose text is `text`; without one the selection stays.
  virtual void selectitem(ctl c, const std::string& text) {
    const auto all = items(c);
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (all[i] == text) {
        setselected(c, static_cast<int>(i));
        return;
      }
    }
  }

  // A modal message box owned by `form`; returns the user's answer.
  virtual msganswer messagebox(std::string_view form, const std::string& text,
                               const std::string& caption, msgicon icon, msgbuttons buttons) = 0;
  // A balloon on the tray icon.
  virtual void balloon(const std::string& title, const std::string& text, msgicon icon,
                       int timeoutms) = 0;
  virtual void settrayhint(const std::string& hint) = 0;

  virtual void minimize(std::string_view form) = 0;
  virtual void minimizetotray() = 0;
  // Lets the window repaint now (before a blocking request).
  virtual void repaint(std::string_view form) = 0;
  // Opens an address with the desktop's default handler.
  virtual void openurl(const std::string& url) = 0;
  // Points a web panel at an address; the page loads without blocking the window.
  virtual void navigate(ctl panel, const std::string& url) = 0;
  virtual void setclipboard(const std::string& text) = 0;
  // The interface language changed (`langmode` of the session state): texts the window
  // system draws itself, such as a message box's standard buttons, follow it.
  virtual void setlanguage(int) {}

  // Handlers the windows call when the user acts. Binding again replaces the handler.
  virtual void bind(ctl c, uievent e, std::function<void()> handler) = 0;
  // Asked before a window closes by the user's hand; false keeps it open.
  virtual void bindclosequery(std::string_view form, std::function<bool()> handler) = 0;
  // Runs when a window has closed (by the user or by `closeform`).
  virtual void bindclose(std::string_view form, std::function<void()> handler) = 0;

  // Windows. `showmodal` returns when the window closes.
  virtual void showform(std::string_view form) = 0;
  virtual void showmodal(std::string_view form) = 0;
  virtual void closeform(std::string_view form) = 0;
  virtual bool formvisible(std::string_view form) const = 0;
  // Restores the main window from the tray or the task bar.
  virtual void restore() = 0;
  // Window placement in screen pixels.
  struct placement {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
  };
  virtual placement geometry(std::string_view form) const = 0;
  virtual void moveform(std::string_view form, int left, int top) = 0;
  // A control's placement inside the window or group that holds it, and a move there;
  // a control that does not exist reads as all zero.
  virtual placement controlplacement(ctl c) const = 0;
  virtual void movecontrol(ctl c, int left, int top) = 0;
  virtual void settrayvisible(bool on) = 0;

  // Ends the process at once with `code`; the caller returns right after.
  virtual void endprocess(int code) = 0;

  // List views (the line list): the rows in display order, one row replaced in place,
  // the focused row (-1 for none), the column of the last header click, and the sort
  // mark on a header. A view without such a list ignores them, as for any missing control.
  virtual void setrows(ctl, const std::vector<listrow>&) {}
  virtual void setrow(ctl, int, const listrow&) {}
  // A re-sort: row i becomes the row that was at `from[i]`; `from` is a permutation of
  // the rows the list holds (a list of another length ignores it).
  virtual void reorderrows(ctl, const std::vector<int>&) {}
  virtual std::vector<listrow> rows(ctl) const { return {}; }
  virtual int focusedrow(ctl) const { return -1; }
  virtual void setfocusedrow(ctl, int) {}
  virtual int clickedcolumn(ctl) const { return -1; }
  virtual void setsortmark(ctl, int, bool) {}
};

}  // namespace quorvin
