/*
 * A table model holding rows of text cells, each row with an optional background colour, plus the
 * delegate that paints them. The model keeps one header per column as a map from role to value.
 * setrows, reorderrows and setrow each send the narrowest change signal that fits, so the view
 * keeps its scroll position where it can. The delegate paints each cell by hand in layers. In
 * order these are the base, the selection tint, the focus colour for the view's current row, the
 * row's own background, a grid line, and the elided text.
 */
#include "gui/linemodel.h"

#include <QAbstractItemView>
#include <QPainter>
#include <QTextDocument>

namespace quorvin {

namespace {

// Every cell of the current row gets this fill, with bold text in focusedtext.
const QColor focusedcolor(100, 200, 255);
const QColor focusedtext(0, 0, 255);
const QColor selectioncolor(55, 109, 125, 110);  // blended over the row
const QColor gridcolor(225, 225, 225);

}  // namespace

linemodel::linemodel(int columns, QObject* parent)
    : QAbstractTableModel(parent), columns_(columns), headers_(columns) {}

int linemodel::rowCount(const QModelIndex& parent) const {
  // The table is flat: a valid parent has no children.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int linemodel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : columns_;
}

QVariant linemodel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const listrow& row = rows_[static_cast<std::size_t>(index.row())];
  const auto column = static_cast<std::size_t>(index.column());
  // A row may have fewer cells than there are columns; the missing cells read as empty.
  const QString cell =
      column < row.cells.size() ? QString::fromStdString(row.cells[column]) : QString();
  switch (role) {
    case Qt::DisplayRole:
      return cell;
    case Qt::ToolTipRole:
      // A tooltip reads text that looks like markup as markup; names from the back end
      // are shown as they are, spaces kept.
      return cell.isEmpty() ? cell : Qt::convertFromPlainText(cell, Qt::WhiteSpacePre);
    case Qt::BackgroundRole:
      if (row.background) return QColor(row.background->r, row.background->g, row.background->b);
      return {};
    default:
      return {};
  }
}

QVariant linemodel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= columns_) return {};
  // EditRole and DisplayRole share one slot, so a header set under either role reads back under
  // either.
  return headers_[section].value(role == Qt::EditRole ? Qt::DisplayRole : role);
}

bool linemodel::setHeaderData(int section, Qt::Orientation orientation, const QVariant& value,
                              int role) {
  if (orientation != Qt::Horizontal || section < 0 || section >= columns_) return false;
  headers_[section][role == Qt::EditRole ? Qt::DisplayRole : role] = value;
  emit headerDataChanged(orientation, section, section);
  return true;
}

void linemodel::setrows(const std::vector<listrow>& rows) {
  // With the same row count, and rows already there, a dataChanged over every cell is enough; a
  // change in count, or filling an empty model, resets the model.
  if (rows.size() == rows_.size() && !rows_.empty()) {
    // A re-sort: the same number of rows, so only the cells change and the view keeps
    // its scroll position.
    rows_ = rows;
    // Covers every cell: 10 rows of 4 columns give (0,0) to (9,3).
    emit dataChanged(index(0, 0), index(rowCount() - 1, columns_ - 1));
    return;
  }
  beginResetModel();
  rows_ = rows;
  endResetModel();
}

void linemodel::reorderrows(const std::vector<int>& from) {
  // Nothing is signalled when the model is empty or when permuterows returns false.
  if (rows_.empty() || !permuterows(rows_, from)) return;
  emit dataChanged(index(0, 0), index(rowCount() - 1, columns_ - 1));
}

void linemodel::setrow(int at, const listrow& row) {
  // An out-of-range index is ignored.
  if (at < 0 || at >= rowCount()) return;
  rows_[static_cast<std::size_t>(at)] = row;
  emit dataChanged(index(at, 0), index(at, columns_ - 1));
}

linedelegate::linedelegate(QAbstractItemView* list) : QStyledItemDelegate(list), list_(list) {}

QSize linedelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QSize size = QStyledItemDelegate::sizeHint(option, index);
  // Every row is drawn at rowheight, whatever the font's own height.
  size.setHeight(rowheight);
  return size;
}

void linedelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                         const QModelIndex& index) const {
  // Saving and restoring keeps this cell's pen and font changes out of the next cell's painting.
  painter->save();
  const QRect cell = option.rect;
  painter->fillRect(cell, option.palette.brush(QPalette::Base));
  if (option.state & QStyle::State_Selected) painter->fillRect(cell, selectioncolor);

  const QModelIndex current = list_->currentIndex();
  // Focus is matched by row, so every cell of the current row is highlighted, not only the current
  // cell.
  const bool focused = current.isValid() && current.row() == index.row();
  QFont font = option.font;
  QColor text = option.palette.color(QPalette::Text);
  if (focused) {
    painter->fillRect(cell, focusedcolor);
    font.setBold(true);
    text = focusedtext;
  }
  // A measured delay paints over the focused colour; the text stays bold blue.
  const QVariant background = index.data(Qt::BackgroundRole);
  if (background.canConvert<QColor>()) painter->fillRect(cell, background.value<QColor>());

  painter->setPen(gridcolor);
  painter->drawLine(cell.bottomLeft(), cell.bottomRight());

  painter->setFont(font);
  painter->setPen(text);
  const QRect textrect = cell.adjusted(4, 0, -4, 0);
  // Text that does not fit is cut with an ellipsis to the cell's width less 4 pixels on each side.
  const QString shown = QFontMetrics(font).elidedText(index.data(Qt::DisplayRole).toString(),
                                                      Qt::ElideRight, textrect.width());
  painter->drawText(textrect, Qt::AlignVCenter | Qt::AlignLeft, shown);
  painter->restore();
}

}  // namespace quorvin
