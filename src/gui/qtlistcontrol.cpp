// The line list: rows, focus, the clicked column and the sort mark.
#include <QAbstractItemView>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTreeView>

#include "gui/linemodel.h"
#include "gui/qtview.h"
#include "gui/qtviewparts.h"

namespace quorvin {

using namespace viewparts;

namespace {

// Only an item view whose model is a linemodel counts. For anything else this returns null, and
// each method below then does nothing or returns an empty or -1 result.
linemodel* rowsof(QObject* o) {
  auto* list = qobject_cast<QAbstractItemView*>(o);
  return list ? qobject_cast<linemodel*>(list->model()) : nullptr;
}

}  // namespace

void qtview::setrows(ctl list, const std::vector<listrow>& rows) {
  if (auto* model = rowsof(control(list))) model->setrows(rows);
}

void qtview::setrow(ctl list, int index, const listrow& row) {
  if (auto* model = rowsof(control(list))) model->setrow(index, row);
}

void qtview::reorderrows(ctl list, const std::vector<int>& from) {
  if (auto* model = rowsof(control(list))) model->reorderrows(from);
}

std::vector<listrow> qtview::rows(ctl list) const {
  const auto* model = rowsof(control(list));
  return model ? model->rows() : std::vector<listrow>{};
}

int qtview::focusedrow(ctl list) const {
  auto* view = qobject_cast<QAbstractItemView*>(control(list));
  if (!view || !rowsof(view)) return -1;
  const QModelIndex current = view->currentIndex();
  return current.isValid() ? current.row() : -1;
}

void qtview::setfocusedrow(ctl list, int index) {
  auto* view = qobject_cast<QAbstractItemView*>(control(list));
  auto* model = rowsof(view);
  if (!model) return;
  auto* selection = view->selectionModel();
  // An index outside the rows clears the selection, leaving no focused row: with 5 rows, index 5
  // clears it.
  if (index < 0 || index >= model->rowCount()) {
    selection->clear();
    return;
  }
  // The focus follows its row through a re-sort without scrolling the list away from
  // where the user is looking.
  const bool scrolls = view->hasAutoScroll();
  // Auto-scroll is switched off only for the setCurrentIndex call, and its previous setting is put
  // back afterwards.
  view->setAutoScroll(false);
  // Column 0 with the Rows flag selects the whole row, and ClearAndSelect drops any other
  // selection.
  selection->setCurrentIndex(model->index(index, 0),
                             QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  view->setAutoScroll(scrolls);
}

int qtview::clickedcolumn(ctl list) const {
  const auto* model = rowsof(control(list));
  return model ? model->clickedcolumn() : -1;
}

void qtview::setsortmark(ctl list, int column, bool ascending) {
  auto* tree = qobject_cast<QTreeView*>(control(list));
  if (!tree || !rowsof(tree)) return;
  // Only the header's indicator changes here; the rows themselves are not reordered.
  tree->header()->setSortIndicator(column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

}  // namespace quorvin
