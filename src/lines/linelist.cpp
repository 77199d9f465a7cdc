#include "lines/linelist.h"

#include <algorithm>
#include <charconv>
#include <cstring>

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
  // The rows stay in place, strings and all, for the next rebuild to write over.
  count_ = 0;
  order_.clear();
  position_.clear();
  generation_.fetch_add(1);
}

linenoderef linelist::append(ps row) {
  ps& slot = newrow();
  slot = std::move(row);
  return {generation(), static_cast<std::uint64_t>(count_)};
}

ps& linelist::newrow() {
  position_.push_back(static_cast<int>(count_));
  order_.push_back(static_cast<int>(count_));
  if (count_ == rows_.size()) {
    ++count_;
    return rows_.emplace_back();
  }
  ps& row = rows_[count_++];
  row.ip.clear();
  row.name.clear();
  row.delay.assign("NA");
  row.lostpacket.clear();
  row.sendtimes.clear();
  row.losttimes = 0;
  row.onlinerate.clear();
  row.l2tpstatus.clear();
  row.marknum.clear();
  return row;
}

const ps* linelist::rowat(int index) const {
  return &rows_[static_cast<std::size_t>(order_[static_cast<std::size_t>(index)])];
}

void linelist::show() {
  shown_.resize(count_);
  for (std::size_t d = 0; d < order_.size(); ++d) {
    torow(rows_[static_cast<std::size_t>(order_[d])], shown_[d]);
  }
  v_.setrows(list_, shown_);
  publish();
}

void linelist::publish() {
  // A new vector each time: a walker may still be reading the last one.
  auto order = std::make_shared<std::vector<linetarget>>(count_);
  const auto g = generation();
  for (std::size_t d = 0; d < order_.size(); ++d) {
    const auto i = static_cast<std::size_t>(order_[d]);
    (*order)[d].ref = {g, i + 1};
    (*order)[d].ip = rows_[i].ip;
  }
  std::lock_guard lock(publishmutex_);
  published_ = std::move(order);
}

std::shared_ptr<const std::vector<linetarget>> linelist::snapshot() const {
  std::lock_guard lock(publishmutex_);
  return published_;
}

int linelist::indexof(linenoderef ref) const {
  if (ref.generation != generation() || ref.row == 0 || ref.row > position_.size()) return -1;
  return position_[ref.row - 1];
}

const ps* linelist::find(linenoderef ref) const {
  const int i = indexof(ref);
  return i < 0 ? nullptr : rowat(i);
}

linenoderef linelist::at(int index) const {
  if (index < 0 || index >= count()) return {};
  return {generation(), static_cast<std::uint64_t>(order_[static_cast<std::size_t>(index)]) + 1};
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

void linelist::appendsortkey(std::string_view text, std::string& out) {
  std::size_t i = 0;
  while (i < text.size()) {
    const std::uint32_t unit = nextunit(text, i);  // below 0x140000
    // Two bytes for a unit below 0xF000 (first byte at most 0xEF), else 0xF0 and three
    // bytes: byte order is unit order, and no unit's bytes begin another's.
    if (unit < 0xF000) {
      const char bytes[2] = {static_cast<char>(unit >> 8), static_cast<char>(unit)};
      out.append(bytes, 2);
    } else {
      const std::uint32_t v = unit - 0xF000;
      const char bytes[4] = {static_cast<char>(0xF0), static_cast<char>(v >> 16),
                             static_cast<char>(v >> 8), static_cast<char>(v)};
      out.append(bytes, 4);
    }
  }
}

// Equal keys fall back to the order before the sort, in both directions: the sort is
// stable without a stable sort's scratch buffer.
void linelist::sortbytext(int column, bool up) {
  const std::size_t n = count_;
  keys_.clear();
  entries_.resize(n);
  for (std::size_t d = 0; d < n; ++d) {
    const ps& row = rows_[static_cast<std::size_t>(order_[d])];
    const std::string& text = column == ratecolumn   ? row.onlinerate
                              : column == l2tpcolumn ? row.l2tpstatus
                                                     : row.name;
    const std::size_t offset = keys_.size();
    appendsortkey(text, keys_);
    sortentry& e = entries_[d];
    e.offset = static_cast<std::uint32_t>(offset);
    e.length = static_cast<std::uint32_t>(keys_.size() - offset);
    e.from = static_cast<std::uint32_t>(d);
    std::uint64_t head = 0;
    for (std::size_t k = 0; k < 8; ++k) {
      head <<= 8;
      if (k < e.length) head |= static_cast<unsigned char>(keys_[offset + k]);
    }
    e.head = head;
  }
  const char* keys = keys_.data();
  // Heads that differ order the rows alone; a key shorter than eight bytes is padded
  // with zeros, which keeps a prefix before the longer key it begins.
  auto compare = [keys](const sortentry& a, const sortentry& b) {
    if (a.head != b.head) return a.head < b.head ? -1 : 1;
    const int c = std::memcmp(keys + a.offset, keys + b.offset, std::min(a.length, b.length));
    if (c != 0) return c;
    return a.length < b.length ? -1 : a.length > b.length ? 1 : 0;
  };
  if (up) {
    std::sort(entries_.begin(), entries_.end(), [&](const sortentry& a, const sortentry& b) {
      const int c = compare(a, b);
      return c < 0 || (c == 0 && a.from < b.from);
    });
  } else {
    std::sort(entries_.begin(), entries_.end(), [&](const sortentry& a, const sortentry& b) {
      const int c = compare(a, b);
      return c > 0 || (c == 0 && a.from < b.from);
    });
  }
}

void linelist::sortbydelay(bool up) {
  const std::size_t n = count_;
  entries_.resize(n);
  for (std::size_t d = 0; d < n; ++d) {
    const auto key = delaykey(rows_[static_cast<std::size_t>(order_[d])].delay);
    // Signed order as unsigned order.
    entries_[d] = {static_cast<std::uint64_t>(key) ^ (std::uint64_t{1} << 63), 0, 0,
                   static_cast<std::uint32_t>(d)};
  }
  if (up) {
    std::sort(entries_.begin(), entries_.end(), [](const sortentry& a, const sortentry& b) {
      return a.head < b.head || (a.head == b.head && a.from < b.from);
    });
  } else {
    std::sort(entries_.begin(), entries_.end(), [](const sortentry& a, const sortentry& b) {
      return a.head > b.head || (a.head == b.head && a.from < b.from);
    });
  }
}

void linelist::sort() {
  const linenoderef keep = focused();
  const int column = sortcolumn_;
  if (column == delaycolumn) {
    sortbydelay(ascending_);
  } else {
    sortbytext(column, ascending_);
  }
  const std::size_t n = count_;
  from_.resize(n);
  neworder_.resize(n);
  for (std::size_t d = 0; d < n; ++d) {
    from_[d] = static_cast<int>(entries_[d].from);
    neworder_[d] = order_[entries_[d].from];
    position_[static_cast<std::size_t>(neworder_[d])] = static_cast<int>(d);
  }
  order_.swap(neworder_);
  // The view moves the rows it holds; nothing of a row is built again.
  v_.reorderrows(list_, from_);
  publish();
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
  ps& row = rows_[ref.row - 1];
  row.delay = delay;
  if (lost) ++row.losttimes;
  torow(row, changed_);
  v_.setrow(list_, i, changed_);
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
  torow(row, r);
  return r;
}

void linelist::torow(const ps& row, listrow& out) {
  out.cells.resize(4);
  out.cells[0].assign(row.name);
  out.cells[1].assign(row.delay);
  out.cells[2].assign(row.onlinerate);
  out.cells[3].assign(row.l2tpstatus);
  out.background = delaycolor(row.delay);
}

}  // namespace quorvin
