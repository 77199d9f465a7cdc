#include "lines/linelist.h"

#include <algorithm>
#include <charconv>
#include <numeric>

namespace quorvin {

namespace {

// Unmeasured and failed rows sort after every measured one.
constexpr std::int64_t unmeasured = 37000000;

// The next code point of UTF-8 text as its place in UTF-16 order: characters beyond the
// basic plane are surrogate pairs there, which sort between U+D7FF and U+E000. A byte
// that starts no valid sequence counts as one unit of its own value.
std::uint32_t nextunit(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::uint32_t cp = b0;
  std::size_t len = 1;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
  }
  if (len > 1) {
    bool ok = i + len <= s.size();
    for (std::size_t k = 1; ok && k < len; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      ok = (b & 0xC0) == 0x80;
      cp = (cp << 6) | (b & 0x3F);
    }
    if (!ok) {
      cp = b0;
      len = 1;
    }
  }
  i += len;
  if (cp >= 0xE000 && cp <= 0xFFFF) return cp + 0x110000;
  return cp;
}

std::optional<std::int64_t> decimal(std::string_view text) {
  std::int64_t v = 0;
  const char* b = text.data();
  const char* e = b + text.size();
  auto [p, ec] = std::from_chars(b, e, v);
  if (text.empty() || ec != std::errc() || p != e) return std::nullopt;
  return v;
}

int comparekeys(const ps& a, const ps& b, int column) {
  switch (column) {
    case linelist::delaycolumn: {
      const auto x = linelist::delaykey(a.delay);
      const auto y = linelist::delaykey(b.delay);
      return x < y ? -1 : x > y ? 1 : 0;
    }
    case linelist::ratecolumn:
      return compareutf16(a.onlinerate, b.onlinerate);
    case linelist::l2tpcolumn:
      return compareutf16(a.l2tpstatus, b.l2tpstatus);
    default:
      return compareutf16(a.name, b.name);
  }
}

}  // namespace

int compareutf16(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    const auto x = nextunit(a, i);
    const auto y = nextunit(b, j);
    if (x != y) return x < y ? -1 : 1;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

linelist::linelist(view& v, ctl list)
    : v_(v), list_(list), published_(std::make_shared<std::vector<linetarget>>()) {}

void linelist::clear() {
  nodes_.clear();
  position_.clear();
  generation_.fetch_add(1);
}

linenoderef linelist::append(ps row) {
  const auto id = static_cast<std::uint64_t>(nodes_.size()) + 1;
  position_.push_back(static_cast<int>(nodes_.size()));
  nodes_.push_back({id, std::move(row)});
  return {generation(), id};
}

void linelist::show() {
  std::vector<listrow> rows;
  rows.reserve(nodes_.size());
  for (const auto& n : nodes_) rows.push_back(torow(n.row));
  v_.setrows(list_, rows);
  publish();
}

void linelist::publish() {
  auto order = std::make_shared<std::vector<linetarget>>();
  order->reserve(nodes_.size());
  const auto g = generation();
  for (const auto& n : nodes_) order->push_back({{g, n.id}, n.row.ip});
  std::lock_guard lock(publishmutex_);
  published_ = std::move(order);
}

std::shared_ptr<const std::vector<linetarget>> linelist::snapshot() const {
  std::lock_guard lock(publishmutex_);
  return published_;
}

void linelist::reindex() {
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    position_[nodes_[i].id - 1] = static_cast<int>(i);
  }
}

int linelist::indexof(linenoderef ref) const {
  if (ref.generation != generation() || ref.row == 0 || ref.row > position_.size()) return -1;
  return position_[ref.row - 1];
}

const linelist::node* linelist::findnode(linenoderef ref) const {
  const int i = indexof(ref);
  return i < 0 ? nullptr : &nodes_[static_cast<std::size_t>(i)];
}

const ps* linelist::find(linenoderef ref) const {
  const node* n = findnode(ref);
  return n ? &n->row : nullptr;
}

linenoderef linelist::at(int index) const {
  if (index < 0 || index >= count()) return {};
  return {generation(), nodes_[static_cast<std::size_t>(index)].id};
}

linenoderef linelist::next(linenoderef ref) const {
  const int i = indexof(ref);
  return i < 0 ? linenoderef{} : at(i + 1);
}

linenoderef linelist::focused() const {
  return at(v_.focusedrow(list_));
}

void linelist::focus(linenoderef ref) {
  v_.setfocusedrow(list_, indexof(ref));
}

void linelist::setsort(int column, bool ascending) {
  sortcolumn_ = column;
  ascending_ = ascending;
  v_.setsortmark(list_, column, ascending);
}

void linelist::sort() {
  const linenoderef keep = focused();
  const int column = sortcolumn_;
  const bool up = ascending_;
  if (column == delaycolumn) {
    // The delay is parsed once per row rather than once per comparison.
    std::vector<std::pair<std::int64_t, std::size_t>> keys;
    keys.reserve(nodes_.size());
    for (std::size_t i = 0; i < nodes_.size(); ++i)
      keys.emplace_back(delaykey(nodes_[i].row.delay), i);
    std::stable_sort(keys.begin(), keys.end(), [up](const auto& x, const auto& y) {
      return up ? x.first < y.first : x.first > y.first;
    });
    std::vector<node> sorted;
    sorted.reserve(nodes_.size());
    for (const auto& k : keys) sorted.push_back(std::move(nodes_[k.second]));
    nodes_ = std::move(sorted);
  } else {
    std::stable_sort(nodes_.begin(), nodes_.end(), [column, up](const node& x, const node& y) {
      return sortsbefore(x.row, y.row, column, up);
    });
  }
  reindex();
  show();
  if (keep.valid()) focus(keep);
}

void linelist::headerclick(int column) {
  if (column < 0 || column > l2tpcolumn) return;
  setsort(column, !ascending_);
  sort();
}

bool linelist::applydelay(linenoderef ref, const std::string& delay, bool lost) {
  const int i = indexof(ref);
  if (i < 0) return false;
  ps& row = nodes_[static_cast<std::size_t>(i)].row;
  row.delay = delay;
  if (lost) ++row.losttimes;
  v_.setrow(list_, i, torow(row));
  return true;
}

std::string linelist::vt1GetText(const ps& row, int column) {
  switch (column) {
    case namecolumn:
      return row.name;
    case delaycolumn:
      return row.delay;
    case ratecolumn:
      return row.onlinerate;
    case l2tpcolumn:
      return row.l2tpstatus;
    default:
      return {};
  }
}

int linelist::vt1CompareNodes(const ps& a, const ps& b, int column, bool ascending) {
  const bool greater = comparekeys(a, b, column) > 0;
  if (ascending) return greater ? 1 : -1;
  return greater ? -1 : 1;
}

bool linelist::sortsbefore(const ps& a, const ps& b, int column, bool ascending) {
  const int c = comparekeys(a, b, column);
  return ascending ? c < 0 : c > 0;
}

std::int64_t linelist::delaykey(std::string_view delay) {
  return decimal(delay).value_or(unmeasured);
}

std::optional<rgb> linelist::delaycolor(std::string_view delay) {
  if (delay == "NA") return std::nullopt;
  // Failure texts paint as a delay of 0.
  const std::int64_t ms = decimal(delay).value_or(0);
  if (ms <= 200) return rgb{170, 255, 155};
  if (ms <= 250) return rgb{200, 255, 150};
  if (ms <= 300) return rgb{225, 255, 140};
  return rgb{240, 255, 140};
}

listrow linelist::torow(const ps& row) {
  listrow r;
  r.cells = {row.name, row.delay, row.onlinerate, row.l2tpstatus};
  r.background = delaycolor(row.delay);
  return r;
}

}  // namespace quorvin
