#include "support/recordingview.h"

namespace quorvin {

std::string recordingview::key(ctl c) {
  std::string k(c.form);
  k += '.';
  k += c.name;
  return k;
}

const recordingview::controlstate& recordingview::find(ctl c) const {
  static const controlstate none{{}, {}, false, false, false, {}, -1};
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

}  // namespace quorvin
