#pragma once

#include <QAbstractTableModel>
#include <QStyledItemDelegate>
#include <QVector>
#include <vector>

#include "support/view.h"

class QAbstractItemView;

namespace quorvin {

// The rows of a list view as the logic hands them over: cells and a background. Whole
// lists are replaced (a reset, or only a repaint when the count stays) and single rows
// updated in place, so a list of thousands of lines stays smooth while delays stream in.
class linemodel : public QAbstractTableModel {
  Q_OBJECT

 public:
  linemodel(int columns, QObject* parent);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  bool setHeaderData(int section, Qt::Orientation orientation, const QVariant& value,
                     int role = Qt::EditRole) override;

  void setrows(const std::vector<listrow>& rows);
  void setrow(int index, const listrow& row);
  void reorderrows(const std::vector<int>& from);
  const std::vector<listrow>& rows() const { return rows_; }

  // The column of the last header click.
  int clickedcolumn() const { return clickedcolumn_; }
  void setclickedcolumn(int column) { clickedcolumn_ = column; }

 private:
  int columns_;
  std::vector<listrow> rows_;
  QVector<QMap<int, QVariant>> headers_;
  int clickedcolumn_ = -1;
};

// Paints the line list's cells as the list always has: the selection blended in, then
// the focused row's colour with bold blue text, then the delay's colour over it; grid
// lines between the rows.
class linedelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  explicit linedelegate(QAbstractItemView* list);

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  static constexpr int rowheight = 20;

 private:
  QAbstractItemView* list_;
};

}  // namespace quorvin
