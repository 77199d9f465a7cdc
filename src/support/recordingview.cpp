#include "support/recordingview.h"

namespace quorvin {

std::string recordingview::key(ctl c) {
  std::string k(c.form);
  k += '.';
  k += c.name;
  return k;
}

const recordingview::controlstate& recordingview::find(ctl c) const {
  static const controlstate none = [] {
    controlstate c;
    c.enabled = false;
    c.visible = false;
    return c;
  }();
  auto it = controls_.find(key(c));
  return it == controls_.end() ? none : it->second;
}

void recordingview::setitems(ctl c, const std::vector<std::string>& items) {
  auto& s = at(c);
  s.items = items;
  s.selected = -1;
}

void recordingview::setselected(ctl c, int index) {
  auto& s = at(c);
  s.selected = (index >= 0 && index < static_cast<int>(s.items.size())) ? index : -1;
  // A drop-down list shows its selected item as its text.
  s.text = s.selected >= 0 ? s.items[static_cast<std::size_t>(s.selected)] : std::string();
}

msganswer recordingview::messagebox(std::string_view form, const std::string& text,
                                    const std::string& caption, msgicon icon,
                                    msgbuttons buttons) {
  messages_.push_back({std::string(form), text, caption, icon, buttons});
  if (hook_) hook_(messages_.back());
  if (!answers_.empty()) {
    auto a = answers_.front();
    answers_.pop_front();
    return a;
  }
  return buttons == msgbuttons::yesno ? msganswer::yes : msganswer::ok;
}

namespace {
std::string eventkey(ctl c, uievent e) {
  return recordingview::key(c) + "#" + std::to_string(static_cast<int>(e));
}
}  // namespace

void recordingview::bind(ctl c, uievent e, std::function<void()> handler) {
  handlers_[eventkey(c, e)] = std::move(handler);
}

void recordingview::bindclosequery(std::string_view form, std::function<bool()> handler) {
  closequeries_[std::string(form)] = std::move(handler);
}

void recordingview::bindclose(std::string_view form, std::function<void()> handler) {
  closes_[std::string(form)] = std::move(handler);
}

bool recordingview::fire(ctl c, uievent e) {
  auto it = handlers_.find(eventkey(c, e));
  if (it == handlers_.end()) return false;
  auto handler = it->second;  // the handler may rebind itself
  handler();
  return true;
}

bool recordingview::requestclose(std::string_view form) {
  auto it = closequeries_.find(std::string(form));
  if (it != closequeries_.end()) {
    auto query = it->second;
    if (!query()) return false;
  }
  closeform(form);
  return true;
}

void recordingview::showform(std::string_view form) {
  formsvisible_[std::string(form)] = true;
  shown_.emplace_back(form);
  fire({form, ""}, uievent::show);
}

void recordingview::showmodal(std::string_view form) {
  showform(form);
  auto it = modalscripts_.find(std::string(form));
  if (it != modalscripts_.end()) {
    auto script = it->second;
    script();
  }
  // A modal window that is still open when its script ends is closed by the user.
  if (formvisible(form)) closeform(form);
}

void recordingview::closeform(std::string_view form) {
  auto& visible = formsvisible_[std::string(form)];
  if (!visible) return;
  visible = false;
  auto it = closes_.find(std::string(form));
  if (it != closes_.end()) {
    auto handler = it->second;
    handler();
  }
}

bool recordingview::formvisible(std::string_view form) const {
  auto it = formsvisible_.find(std::string(form));
  return it != formsvisible_.end() && it->second;
}

void recordingview::onmodal(std::string_view form, std::function<void()> script) {
  modalscripts_[std::string(form)] = std::move(script);
}

void recordingview::setrows(ctl list, const std::vector<listrow>& rows) {
  auto& s = at(list);
  s.rows = rows;
  if (s.focusedrow >= static_cast<int>(rows.size())) s.focusedrow = -1;
}

void recordingview::setrow(ctl list, int index, const listrow& row) {
  auto& s = at(list);
  if (index >= 0 && index < static_cast<int>(s.rows.size())) {
    s.rows[static_cast<std::size_t>(index)] = row;
  }
}

void recordingview::reorderrows(ctl list, const std::vector<int>& from) {
  auto& s = at(list);
  permuterows(s.rows, from);
}

std::vector<listrow> recordingview::rows(ctl list) const { return find(list).rows; }

void recordingview::setfocusedrow(ctl list, int index) {
  auto& s = at(list);
  s.focusedrow = (index >= 0 && index < static_cast<int>(s.rows.size())) ? index : -1;
}

void recordingview::setsortmark(ctl list, int column, bool ascending) {
  auto& s = at(list);
  s.sortcolumn = column;
  s.sortascending = ascending;
}

bool recordingview::clickheader(ctl list, int column) {
  at(list).clickedcolumn = column;
  return fire(list, uievent::headerclick);
}

view::placement recordingview::geometry(std::string_view form) const {
  auto it = placements_.find(std::string(form));
  return it == placements_.end() ? placement{100, 100, 760, 560} : it->second;
}

void recordingview::moveform(std::string_view form, int left, int top) {
  auto p = geometry(form);
  p.left = left;
  p.top = top;
  placements_[std::string(form)] = p;
}

}  // namespace quorvin
