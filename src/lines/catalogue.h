#pragma once

#include <string>

#include "lines/linelist.h"
#include "session/context.h"
#include "session/windows.h"
#include "support/strings.h"

namespace quorvin {

enum class lineskind { login, refresh };

// The line-list request: the kind's path in the current language, then "?viewstr=",
// the session's key and "&&viewuser=" with the user, both values in the code page and
// percent-encoded. Empty text on any failure.
std::string fetchlines(appcontext& c, lineskind kind, const std::string& user);

// Replaces the catalogue whole with the parsed text; empty text gives an empty one.
void loadlines(TSessionState& s, const std::string& text);

// The split value of the line `name` in `area` (both compared without regard to case,
// the first of a name winning), its address (slot 0) already decoded; all slots empty
// when the catalogue has no such line or its value is empty.
slotarray<5> lookupline(const TSessionState& s, const buildconfig& cfg, std::string_view area,
                        std::string_view name);

// The row a catalogue value makes, with the L2TP text in the current language.
ps makerow(const appcontext& c, const std::string& name, const std::string& value);

// Makes rows as `makerow` does, into a row whose strings keep their storage, through
// buffers kept from one row to the next: a fill allocates nothing once warm.
class rowmaker {
 public:
  void make(const appcontext& c, std::string_view name, std::string_view value, ps& row);

 private:
  std::string decoded_;
  std::string scratch_;
};

// The catalogue on the main window: the area box `AreaTxt2`, the line box `IPAddrTxt`,
// the rows of the line list `vt1` and its search, and the remembered selection.
class linecatalogue {
 public:
  linecatalogue(appcontext& c, linelist& rows);

  // Selects the first line box entry equal to `name` ignoring case; none: nothing.
  void selectline(std::string_view name);
  // Rebuilds both boxes from the catalogue and selects the remembered area and line.
  void restoreselection();
  // Writes the selected area and line (after a login only); registry errors ignored.
  void saveselection();
  // Selects area 0 and runs the area change.
  void selectfirstarea();
  // Rebuilds the rows for one area, keeping names containing `filter` (case-sensitive)
  // when it is not empty. Refused with a message while a batch test runs: false.
  bool filllines(const std::string& area, const std::string& filter);
  void fillselectedarea();
  void AreaTxt2Change();
  void AreaTxt2Change2(const std::string& filter);
  // "Refresh line": fetch, replace, restore the remembered selection, fill.
  void N14Click();

  // The list's handlers.
  void vt1Click();
  void vt1DblClick() { vt1Click(); }
  void vt1HeaderClick();
  void N19Click();
  void linenamesearchClick();
  void linenametxtKeyPress() { linenamesearchClick(); }

 private:
  // The line box after a fill: the area's names, the first selected; empty for an area
  // without entries.
  void filllinebox(const std::string& area, bool select);
  void fillareabox();
  const inidocument::section* section(const std::string& area) const;

  appcontext& c_;
  linelist& rows_;
  rowmaker maker_;
  std::vector<std::string> names_;  // the line box's entries, kept between fills
};

}  // namespace quorvin
