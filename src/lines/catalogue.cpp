#include "lines/catalogue.h"

#include <array>
#include <charconv>

#include "service/digests.h"
#include "service/endpoints.h"
#include "support/swallow.h"

namespace quorvin {

namespace {

constexpr ctl areabox{mainform, "AreaTxt2"};
constexpr ctl linebox{mainform, "IPAddrTxt"};
constexpr ctl searchbox{mainform, "linenametxt"};
constexpr ctl linelabel{mainform, "linelabel"};
constexpr ctl listview{mainform, "vt1"};

constexpr const char* selectionkey = "\\SOFTWARE\\vuviridav";
constexpr const char* areavalue = "AREACombobox2";
constexpr const char* linevalue = "IPCombobox2";

constexpr textpair testrunning{"please close bat speed", "请先关闭测速"};
constexpr textpair refreshfailed{"Unable to update the server list, please try again later",
                                 "无法更新服务器列表，请稍后再试"};
constexpr textpair l2tpyes{"yes", "支持"};
constexpr textpair l2tpno{"-", "不支持"};

// A whole decimal number, or nothing.
std::optional<int> wholenumber(std::string_view text) {
  int v = 0;
  const char* b = text.data();
  const char* e = b + text.size();
  auto [p, ec] = std::from_chars(b, e, v);
  if (text.empty() || ec != std::errc() || p != e) return std::nullopt;
  return v;
}

// A remembered box index: a number other than -1 that indexes the box, else 0.
int rememberedindex(const std::string& text, std::size_t count) {
  const auto v = wholenumber(text);
  if (!v || *v == -1 || *v < 0 || static_cast<std::size_t>(*v) >= count) return 0;
  return *v;
}

// The names of a section's entries into `names`, whose strings keep their storage.
void entrynames(const inidocument::section* s, std::vector<std::string>& names) {
  const std::size_t n = s == nullptr ? 0 : s->entries.size();
  names.resize(n);
  for (std::size_t i = 0; i < n; ++i) names[i].assign(s->entries[i].name);
}

// A catalogue value's first five fields as `strings::split5` gives them: pieces between
// commas, empty ones left out except the last, missing ones empty.
std::array<std::string_view, 5> splitfields(std::string_view text) {
  std::array<std::string_view, 5> fields{};
  std::size_t n = 0;
  for (auto at = text.find(','); at != std::string_view::npos; at = text.find(',')) {
    if (at > 0) {
      if (n < fields.size()) fields[n] = text.substr(0, at);
      ++n;
    }
    text.remove_prefix(at + 1);
  }
  if (n < fields.size()) fields[n] = text;
  return fields;
}

}  // namespace

std::string fetchlines(appcontext& c, lineskind kind, const std::string& user) {
  auto id = kind == lineskind::login ? endpointid::vpnlist : endpointid::flushvpnlist;
  // The name is the user's own text: encoded like a form value, so that a blank, "#",
  // "&" or Chinese reaches the back end as the login form sent it.
  return c.http.fetchurl("http://" + c.s.servicehost + endpointpath(id, c.s.langmode) +
                         "?viewstr=" + c.http.queryvalue(c.s.viewstr) +
                         "&&viewuser=" + c.http.queryvalue(user));
}

void loadlines(TSessionState& s, const std::string& text) {
  s.linelist = std::make_unique<inidocument>(inidocument::parse(text));
}

slotarray<5> lookupline(const TSessionState& s, const buildconfig& cfg, std::string_view area,
                        std::string_view name) {
  slotarray<5> fields;
  if (!s.linelist) return fields;
  const auto* section = s.linelist->find(area);
  const auto* entry = section != nullptr ? section->find(name) : nullptr;
  if (entry == nullptr || entry->value.empty()) return fields;
  strings(entry->value).split5(fields, ",");
  fields[0] = latin1toutf8(layereddecode2(fields[0], cfg));
  return fields;
}

ps makerow(const appcontext& c, const std::string& name, const std::string& value) {
  ps row;
  rowmaker().make(c, name, value, row);
  return row;
}

void rowmaker::make(const appcontext& c, std::string_view name, std::string_view value, ps& row) {
  const auto fields = splitfields(value);
  row.name.assign(name);
  layereddecodeinto(fields[0], c.cfg.layerscheme2, decoded_, scratch_);
  latin1toutf8into(decoded_, row.ip);
  row.onlinerate.assign(fields[1]);
  // A flag that is no number is no 1 either.
  row.l2tpstatus.assign(c.text(wholenumber(fields[2]) == 1 ? l2tpyes : l2tpno));
  row.marknum.assign(fields[3]);
}

linecatalogue::linecatalogue(appcontext& c, linelist& rows)
    : c_(c), rows_(rows) {}

const inidocument::section* linecatalogue::section(const std::string& area) const {
  return c_.s.linelist ? c_.s.linelist->find(area) : nullptr;
}

void linecatalogue::selectline(std::string_view name) {
  const auto items = c_.v.items(linebox);
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (sametext_nocase(items[i], name)) {
      c_.v.setselected(linebox, static_cast<int>(i));
      return;
    }
  }
  c_.v.setselected(linebox, -1);
}

void linecatalogue::fillareabox() {
  c_.v.setitems(areabox,
                c_.s.linelist ? c_.s.linelist->sectionnames() : std::vector<std::string>{});
}

void linecatalogue::filllinebox(const std::string& area, bool select) {
  entrynames(section(area), names_);
  c_.v.setitems(linebox, names_);
  if (select) c_.v.setselected(linebox, 0);
}

void linecatalogue::restoreselection() {
  auto& v = c_.v;
  fillareabox();
  // A key that cannot be opened reads as nothing remembered.
  strings4 reg(c_.reg);
  reg.setroot(regroot::localmachine);
  swallow([&] { reg.openkey(selectionkey, true); });
  auto remembered = [&reg](const char* name) {
    std::string text;
    swallow([&] {
      reg.selectvalue(name);
      text = reg.readtext(false);
    });
    return text;
  };
  v.setselected(areabox, rememberedindex(remembered(areavalue), v.items(areabox).size()));
  filllinebox(v.text(areabox), false);
  v.setselected(linebox, rememberedindex(remembered(linevalue), v.items(linebox).size()));
}

void linecatalogue::saveselection() {
  if (!c_.s.loginok) return;
  const int area = c_.v.selected(areabox);
  const int line = c_.v.selected(linebox);
  // Both values in one commit.
  swallow([&] {
    c_.reg.root(regroot::localmachine).batch([&] {
      swallow([&] {
        strings4 reg(c_.reg);
        reg.setroot(regroot::localmachine);
        reg.openkey(selectionkey, true);
        reg.selectvalue(areavalue);
        reg.writetext(std::to_string(area));
        reg.selectvalue(linevalue);
        reg.writetext(std::to_string(line));
      });
    });
  });
}

void linecatalogue::selectfirstarea() {
  if (c_.v.items(areabox).empty()) fillareabox();
  c_.v.setselected(areabox, 0);
  AreaTxt2Change();
}

bool linecatalogue::filllines(const std::string& area, const std::string& filter) {
  if (c_.s.speedtesting) {
    c_.v.messagebox(mainform, c_.text(testrunning), c_.title(), msgicon::information,
                    msgbuttons::ok);
    return false;
  }
  rows_.clear();
  if (const auto* s = section(area)) {
    for (const auto& e : s->entries) {
      if (e.value.empty()) continue;
      if (!filter.empty() && e.name.find(filter) == std::string::npos) continue;
      maker_.make(c_, e.name, e.value, rows_.newrow());
    }
  }
  rows_.show();
  rows_.focus({});
  return true;
}

void linecatalogue::fillselectedarea() {
  filllines(c_.v.text(areabox), "");
}

void linecatalogue::AreaTxt2Change() {
  const std::string area = c_.v.text(areabox);
  if (!filllines(area, "")) return;
  filllinebox(area, true);
  c_.v.settext(searchbox, "");
}

void linecatalogue::AreaTxt2Change2(const std::string& filter) {
  const std::string area = c_.v.text(areabox);
  if (!filllines(area, filter)) return;
  filllinebox(area, true);
}

void linecatalogue::N14Click() {
  const std::string text = fetchlines(c_, lineskind::refresh, c_.s.username);
  if (text.empty()) {
    c_.v.messagebox(mainform, c_.text(refreshfailed), c_.title(), msgicon::none, msgbuttons::ok);
    return;
  }
  loadlines(c_.s, text);
  restoreselection();
  AreaTxt2Change();
}

void linecatalogue::vt1Click() {
  const ps* row = rows_.find(rows_.focused());
  if (row == nullptr) {
    c_.v.setselected(linebox, 0);
    return;
  }
  if (row->name.empty()) return;
  selectline(row->name);
  c_.v.settext(linelabel, c_.text(linelabelprefix) + c_.v.text(linebox));
}

void linecatalogue::vt1HeaderClick() {
  rows_.headerclick(c_.v.clickedcolumn(listview));
}

void linecatalogue::N19Click() {
  c_.v.setclipboard(c_.v.text(linebox));
}

void linecatalogue::linenamesearchClick() {
  auto& v = c_.v;
  c_.s.searchareaindex = v.selected(areabox);
  fillareabox();
  v.setselected(areabox, c_.s.searchareaindex);
  filllinebox(v.text(areabox), false);
  AreaTxt2Change2(v.text(searchbox));
  if (const ps* first = rows_.find(rows_.first())) selectline(first->name);
}

}  // namespace quorvin
