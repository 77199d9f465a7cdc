#pragma once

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
};

}  // namespace quorvin
