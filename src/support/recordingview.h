#pragma once

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/view.h"

namespace quorvin {

// The view for tests: keeps every control's state and a log of what the user was shown
// (message boxes, balloons, opened addresses), and answers message boxes from a queue.
class recordingview : public view {
 public:
  struct controlstate {
    std::string text;
    rgb color;
    bool enabled = true;
    bool visible = true;
    bool checked = false;
    std::vector<std::string> items;
    int selected = -1;
    std::vector<listrow> rows;
    int focusedrow = -1;
    int clickedcolumn = -1;
    int sortcolumn = -1;
    bool sortascending = true;
    placement bounds;
  };
  struct message {
    std::string form;
    std::string text;
    std::string caption;
    msgicon icon = msgicon::none;
    msgbuttons buttons = msgbuttons::ok;
  };
  struct balloonshown {
    std::string title;
    std::string text;
    msgicon icon = msgicon::none;
    int timeoutms = 0;
  };

  // Answers for the next message boxes, in order; when none is queued, a box is answered
  // with OK or Yes.
  void queueanswer(msganswer a) { answers_.push_back(a); }
  // Runs inside the next message box, before it returns (to act while it is open).
  void onmessage(std::function<void(const message&)> hook) { hook_ = std::move(hook); }

  const std::vector<message>& messages() const { return messages_; }
  const std::vector<balloonshown>& balloons() const { return balloons_; }
  const std::vector<std::string>& opened() const { return opened_; }
  const std::string& focus() const { return focus_; }
  const std::string& trayhint() const { return trayhint_; }
  int minimized() const { return minimized_; }
  int minimizedtotray() const { return tray_; }
  int repaints() const { return repaints_; }
  // The state of a control, created on first use.
  controlstate& at(ctl c) { return controls_[key(c)]; }
  // Creates a control, so the view knows it exists.
  void add(ctl c, controlstate initial) { controls_[key(c)] = std::move(initial); }
  void add(ctl c) { controls_[key(c)] = controlstate(); }

  void settext(ctl c, const std::string& text) override { at(c).text = text; }
  std::string text(ctl c) const override { return find(c).text; }
  void setcolor(ctl c, rgb color) override { at(c).color = color; }
  void setenabled(ctl c, bool on) override { at(c).enabled = on; }
  bool enabled(ctl c) const override { return find(c).enabled; }
  void setvisible(ctl c, bool on) override { at(c).visible = on; }
  bool visible(ctl c) const override { return find(c).visible; }
  void setfocus(ctl c) override { focus_ = key(c); }
  void setchecked(ctl c, bool on) override { at(c).checked = on; }
  bool checked(ctl c) const override { return find(c).checked; }
  void setitems(ctl c, const std::vector<std::string>& items) override;
  std::vector<std::string> items(ctl c) const override { return find(c).items; }
  void setselected(ctl c, int index) override;
  int selected(ctl c) const override { return find(c).selected; }
  msganswer messagebox(std::string_view form, const std::string& text, const std::string& caption,
                       msgicon icon, msgbuttons buttons) override;
  void balloon(const std::string& title, const std::string& text, msgicon icon,
               int timeoutms) override {
    balloons_.push_back({title, text, icon, timeoutms});
  }
  void settrayhint(const std::string& hint) override { trayhint_ = hint; }
  void minimize(std::string_view) override { ++minimized_; }
  void minimizetotray() override { ++tray_; }
  void repaint(std::string_view) override { ++repaints_; }
  void openurl(const std::string& url) override { opened_.push_back(url); }

  void navigate(ctl panel, const std::string& url) override { at(panel).text = url; }
  void setclipboard(const std::string& text) override { clipboard_ = text; }
  void bind(ctl c, uievent e, std::function<void()> handler) override;
  void bindclosequery(std::string_view form, std::function<bool()> handler) override;
  void bindclose(std::string_view form, std::function<void()> handler) override;
  void showform(std::string_view form) override;
  void showmodal(std::string_view form) override;
  void closeform(std::string_view form) override;
  bool formvisible(std::string_view form) const override;
  void restore() override { ++restores_; }
  placement geometry(std::string_view form) const override;
  void moveform(std::string_view form, int left, int top) override;
  placement controlplacement(ctl c) const override { return find(c).bounds; }
  void movecontrol(ctl c, int left, int top) override {
    auto& b = at(c).bounds;
    b.left = left;
    b.top = top;
  }
  void settrayvisible(bool on) override { tray_visible_ = on; }
  void endprocess(int code) override { exitcode_ = code; }

  void setrows(ctl list, const std::vector<listrow>& rows) override;
  void setrow(ctl list, int index, const listrow& row) override;
  void reorderrows(ctl list, const std::vector<int>& from) override;
  std::vector<listrow> rows(ctl list) const override;
  int focusedrow(ctl list) const override { return find(list).focusedrow; }
  void setfocusedrow(ctl list, int index) override;
  int clickedcolumn(ctl list) const override { return find(list).clickedcolumn; }
  void setsortmark(ctl list, int column, bool ascending) override;
  // The user clicks a column header of a list.
  bool clickheader(ctl list, int column);

  // What a user does: runs the bound handler, if any; false when none is bound.
  bool fire(ctl c, uievent e);
  // The user asks to close a window: asks the close-query handler, then closes.
  bool requestclose(std::string_view form);
  // Runs while a window is shown modally, as the user would act in it; without a script
  // the window closes at once, as if the user closed it.
  void onmodal(std::string_view form, std::function<void()> script);

  const std::string& clipboard() const { return clipboard_; }
  std::optional<int> exitcode() const { return exitcode_; }
  bool trayvisible() const { return tray_visible_; }
  int restores() const { return restores_; }
  // Forms in the order they were shown (modally or not).
  const std::vector<std::string>& shown() const { return shown_; }

  static std::string key(ctl c);

 private:
  const controlstate& find(ctl c) const;

  std::map<std::string, controlstate> controls_;
  std::vector<message> messages_;
  std::vector<balloonshown> balloons_;
  std::vector<std::string> opened_;
  std::deque<msganswer> answers_;
  std::function<void(const message&)> hook_;
  std::map<std::string, std::function<void()>> handlers_;
  std::map<std::string, std::function<bool()>> closequeries_;
  std::map<std::string, std::function<void()>> closes_;
  std::map<std::string, std::function<void()>> modalscripts_;
  std::map<std::string, bool> formsvisible_;
  std::map<std::string, placement> placements_;
  std::vector<std::string> shown_;
  std::string clipboard_;
  std::optional<int> exitcode_;
  bool tray_visible_ = false;
  int restores_ = 0;
  std::string focus_;
  std::string trayhint_;
  int minimized_ = 0;
  int tray_ = 0;
  int repaints_ = 0;
};

}  // namespace quorvin
