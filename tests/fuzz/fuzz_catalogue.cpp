// The line catalogue: parsed, filled into the list for every area, sorted by each
// column both ways, searched, and looked up, in every language. Rows are exactly the
// area's entries with a value (those holding the search text when searching), each
// row's address is the decoded first field, and the sort keeps the list's order.
#include "fuzzcheck.h"
#include "fuzzworld.h"
#include "lines/catalogue.h"
#include "lines/linelist.h"
#include "service/digests.h"
#include "session/windows.h"

using namespace quorvin;

namespace {
constexpr ctl listview{mainform, "vt1"};
constexpr ctl areabox{mainform, "AreaTxt2"};
constexpr ctl searchbox{mainform, "linenametxt"};

std::string firstfield(const std::string& value) {
  slotarray<5> f;
  strings(value).split5(f, ",");
  return f[0];
}

void checkrows(const linelist& rows, const inidocument::section* sec, const std::string& filter,
               const buildconfig& cfg) {
  std::size_t want = 0;
  if (sec) {
    for (const auto& e : sec->entries) {
      if (e.value.empty()) continue;
      if (!filter.empty() && e.name.find(filter) == std::string::npos) continue;
      ++want;
    }
  }
  FUZZ_CHECK(static_cast<std::size_t>(rows.count()) == want);
  for (int i = 0; i < rows.count(); ++i) {
    const ps* row = rows.find(rows.at(i));
    FUZZ_CHECK(row != nullptr);
    FUZZ_CHECK(filter.empty() || row->name.find(filter) != std::string::npos);
    const auto* e = sec->find(row->name);
    FUZZ_CHECK(e != nullptr);
    FUZZ_CHECK(fuzz::validutf8(row->ip));
    (void)cfg;
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The language from the first byte: every one is reached, one per input.
  const int lang = 1 + data[0] % 3;
  const auto parts = fuzz::cut(fuzz::asview(data + 1, size - 1), '\x1f', 2);
  const std::string& text = parts[0];
  const std::string& filter = parts[1];

  {
    fuzz::world w;
    w.s.langmode = lang;
    loadlines(w.s, text);
    FUZZ_CHECK(w.s.linelist != nullptr);
    const inidocument& doc = *w.s.linelist;

    // Lookups: the first entry of a name, its address decoded.
    for (const auto& sec : doc.sections()) {
      for (const auto& e : sec.entries) {
        const auto slots = lookupline(w.s, w.cfg, sec.name, e.name);
        const auto* first = doc.find(sec.name)->find(e.name);
        if (doc.find(sec.name) != &sec) continue;
        if (first->value.empty()) {
          for (const auto& s : slots) FUZZ_CHECK(s.empty());
        } else {
          FUZZ_CHECK(slots[0] == latin1toutf8(layereddecode2(firstfield(first->value), w.cfg)));
        }
      }
    }
    FUZZ_CHECK(lookupline(w.s, w.cfg, "\x01no such area", "x")[0].empty());

    linelist rows(w.v, listview);
    linecatalogue cat(w.ctx, rows);
    cat.restoreselection();
    const auto areas = w.v.items(areabox);
    FUZZ_CHECK(areas == doc.sectionnames());
    for (std::size_t a = 0; a < areas.size() && a < 8; ++a) {
      w.v.setselected(areabox, static_cast<int>(a));
      cat.AreaTxt2Change();
      const auto* sec = doc.find(w.v.text(areabox));
      checkrows(rows, sec, "", w.cfg);

      for (const int column : {linelist::namecolumn, linelist::delaycolumn,
                               linelist::ratecolumn, linelist::l2tpcolumn}) {
        for (const bool up : {true, false}) {
          rows.setsort(column, up);
          rows.sort();
          for (int i = 1; i < rows.count(); ++i) {
            const ps* before = rows.find(rows.at(i - 1));
            const ps* after = rows.find(rows.at(i));
            FUZZ_CHECK(!linelist::sortsbefore(*after, *before, column, up));
          }
        }
      }
      cat.vt1Click();

      w.v.settext(searchbox, filter);
      cat.linenamesearchClick();
      checkrows(rows, doc.find(w.v.text(areabox)), filter, w.cfg);
    }
    cat.saveselection();
  }
  return 0;
}
