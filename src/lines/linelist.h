#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "session/sessionstate.h"
#include "support/view.h"

namespace quorvin {

// One row of the line list: a line of the selected area with its measured delay.
struct ps {
  std::string ip;  // decoded server address
  std::string name;
  std::string delay = "NA";  // "NA", milliseconds as text, or the failure text
  std::string lostpacket;    // reserved
  std::string sendtimes;     // reserved
  std::int32_t losttimes = 0;
  std::string onlinerate;
  std::string l2tpstatus;
  std::string marknum;
};

// What the delay-test walker needs of a row: its identity and its address.
struct linetarget {
  linenoderef ref;
  std::string ip;
};

// The rows of the line list `vt1` in display order, their sort state and what the
// list shows of them. Rows are only ever rebuilt whole, so a row's identity is the
// rebuild count together with its number within that rebuild. Everything runs on the
// interface thread except `generation` and `snapshot`, which worker threads read.
class linelist {
 public:
  static constexpr int namecolumn = 0;
  static constexpr int delaycolumn = 1;
  static constexpr int ratecolumn = 2;
  static constexpr int l2tpcolumn = 3;

  linelist(view& v, ctl list);

  // A rebuild: `clear`, then `append` each row, then `show`.
  void clear();
  linenoderef append(ps row);
  // Appends a row with every field at its default and returns it to be filled in; its
  // strings may keep storage from a row of an earlier rebuild.
  ps& newrow();
  // Hands every row to the view and publishes the order to the walker.
  void show();

  int count() const { return static_cast<int>(count_); }
  bool empty() const { return count_ == 0; }
  const ps* find(linenoderef ref) const;
  int indexof(linenoderef ref) const;  // -1 when the row no longer exists
  linenoderef at(int index) const;     // invalid out of range
  linenoderef first() const { return at(0); }
  // The row after `ref` in display order; invalid after the last or for a gone row.
  linenoderef next(linenoderef ref) const;
  // The row with the keyboard focus in the view, and focusing one.
  linenoderef focused() const;
  void focus(linenoderef ref);

  int sortcolumn() const { return sortcolumn_; }
  bool ascending() const { return ascending_; }
  // Sets the sort column and direction and the header's mark; does not sort.
  void setsort(int column, bool ascending);
  // Sorts by the current column and direction; the focused row keeps the focus.
  void sort();
  // `vt1HeaderClick`: the column becomes the sort column, the direction flips.
  void headerclick(int column);

  // A delay test's result for a row: the new delay text and whether the test failed.
  // False when the row no longer exists.
  bool applydelay(linenoderef ref, const std::string& delay, bool lost);

  // Safe from any thread.
  std::uint64_t generation() const { return generation_.load(); }
  std::shared_ptr<const std::vector<linetarget>> snapshot() const;

  // The sort key of a text, appended to `out`: each unit `compareutf16` compares, as two
  // bytes or (rare ones) four; byte order of two keys is the order of their texts.
  static void appendsortkey(std::string_view text, std::string& out);

  // The text of a cell.
  static std::string vt1GetText(const ps& row, int column);
  // The list's own comparison: +1 when `a` goes after `b`, -1 otherwise; never 0.
  static int vt1CompareNodes(const ps& a, const ps& b, int column, bool ascending);
  // The same orders as a strict weak ordering, for a stable sort: rows with equal
  // keys keep their order.
  static bool sortsbefore(const ps& a, const ps& b, int column, bool ascending);
  // The delay as the list sorts it: a decimal integer, anything else 37000000.
  static std::int64_t delaykey(std::string_view delay);
  // The background a delay gives a row; none for "NA".
  static std::optional<rgb> delaycolor(std::string_view delay);
  static listrow torow(const ps& row);
  // The same into `out`, whose strings keep their storage.
  static void torow(const ps& row, listrow& out);

 private:
  // A row's place in a sort: its key (a text key's first bytes, or the delay), where the
  // rest of a text key lies, and its display index before the sort.
  struct sortentry {
    std::uint64_t head = 0;
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
    std::uint32_t from = 0;
  };
  void sortbytext(int column, bool up);
  void sortbydelay(bool up);
  void publish();
  const ps* rowat(int index) const;

  view& v_;
  ctl list_;
  // In the order appended (id - 1); the first `count_` are the list's, the rest are left
  // from earlier, longer rebuilds for `newrow` to reuse.
  std::vector<ps> rows_;
  std::size_t count_ = 0;
  std::vector<listrow> shown_;  // what `show` hands the view, kept between shows
  listrow changed_;             // what `applydelay` hands the view
  std::vector<int> order_;      // id - 1 by display index
  std::vector<int> position_;   // display index by id - 1
  // Kept between sorts so a re-sort during a batch test allocates nothing.
  std::string keys_;
  std::vector<sortentry> entries_;
  std::vector<int> from_;
  std::vector<int> neworder_;
  std::atomic<std::uint64_t> generation_{1};
  int sortcolumn_ = delaycolumn;
  bool ascending_ = true;
  mutable std::mutex publishmutex_;
  std::shared_ptr<const std::vector<linetarget>> published_;
};

// Text comparison by UTF-16 code units, as the list compares names and rates.
int compareutf16(std::string_view a, std::string_view b);

}  // namespace quorvin
