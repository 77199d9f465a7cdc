#include <gtest/gtest.h>

#include <QHeaderView>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>
#include <QTreeView>

#include "gui/linemodel.h"
#include "gui/qtloop.h"
#include "gui/qtview.h"

namespace quorvin {
namespace {

constexpr ctl vt1{"Tfrmmain", "vt1"};

listrow row(const std::string& name, const std::string& delay,
            std::optional<rgb> background = std::nullopt) {
  return {{name, delay, "90%", "支持"}, background};
}

std::vector<listrow> manyrows(int n) {
  std::vector<listrow> rows;
  for (int i = 0; i < n; ++i) rows.push_back(row("线路-" + std::to_string(i), "NA"));
  return rows;
}

// The line list of the main window on the offscreen platform.
class linelisttest : public ::testing::Test {
 protected:
  linelisttest() : v(loop, httpclient(codepage("GBK"))) {
    v.setexitfunction([](int) {});
    list = qobject_cast<QTreeView*>(v.control(vt1));
    model = qobject_cast<linemodel*>(list->model());
  }
  // The colour in the middle of the second column of a row, as painted.
  QColor painted(int at) {
    QApplication::processEvents();
    const QImage picture = list->viewport()->grab().toImage();
    const QRect cell = list->visualRect(model->index(at, 1));
    return picture.pixelColor(cell.center().x(), cell.top() + 3);
  }
  // Whether the row's text has strongly blue pixels.
  bool bluetext(int at) {
    const QImage picture = list->viewport()->grab().toImage();
    const QRect cell = list->visualRect(model->index(at, 0));
    for (int y = cell.top(); y <= cell.bottom(); ++y) {
      for (int x = cell.left(); x <= cell.right(); ++x) {
        const QColor c = picture.pixelColor(x, y);
        if (c.blue() > 200 && c.red() < 90 && c.green() < 90) return true;
      }
    }
    return false;
  }

  qtloop loop;
  qtview v;
  QTreeView* list = nullptr;
  linemodel* model = nullptr;
};

TEST_F(linelisttest, rowsgointhemodelandonerowchangesalone) {
  ASSERT_NE(model, nullptr);
  v.setrows(vt1, {row("a", "NA"), row("b", "35", rgb{170, 255, 155}), row("c", "NA")});
  ASSERT_EQ(model->rowCount(), 3);
  EXPECT_EQ(model->data(model->index(1, 0), Qt::DisplayRole).toString(), "b");
  EXPECT_EQ(model->data(model->index(1, 3), Qt::DisplayRole).toString(), "支持");
  EXPECT_EQ(model->data(model->index(1, 2), Qt::BackgroundRole).value<QColor>(),
            QColor(170, 255, 155));
  EXPECT_FALSE(model->data(model->index(0, 2), Qt::BackgroundRole).isValid());
  QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
  QSignalSpy reset(model, &QAbstractItemModel::modelReset);
  v.setrow(vt1, 2, row("c", "301", rgb{240, 255, 140}));
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(changed[0][0].toModelIndex().row(), 2);
  EXPECT_EQ(changed[0][1].toModelIndex().row(), 2);
  EXPECT_EQ(reset.count(), 0);
  EXPECT_EQ(v.rows(vt1)[2], row("c", "301", rgb{240, 255, 140}));
  v.setrow(vt1, 7, row("x", "1"));  // no such row
  EXPECT_EQ(v.rows(vt1).size(), 3u);
}

TEST_F(linelisttest, aresortkeepsthescrollpositionandthefocusdoesnotscroll) {
  v.showform("Tfrmmain");
  v.setrows(vt1, manyrows(500));
  QApplication::processEvents();
  list->verticalScrollBar()->setValue(120);
  auto resorted = manyrows(500);
  std::reverse(resorted.begin(), resorted.end());
  v.setrows(vt1, resorted);
  v.setfocusedrow(vt1, 3);
  QApplication::processEvents();
  EXPECT_EQ(list->verticalScrollBar()->value(), 120);
  EXPECT_EQ(v.focusedrow(vt1), 3);
  EXPECT_TRUE(list->selectionModel()->isRowSelected(3, {}));
  v.setfocusedrow(vt1, -1);
  EXPECT_EQ(v.focusedrow(vt1), -1);
  EXPECT_FALSE(list->selectionModel()->hasSelection());
  // Other rows: a new list from the top.
  v.setrows(vt1, manyrows(10));
  EXPECT_EQ(model->rowCount(), 10);
  EXPECT_EQ(v.focusedrow(vt1), -1);
}

TEST_F(linelisttest, headerclicksreachthelogicwhichsetsthesortmark) {
  v.showform("Tfrmmain");
  int clicks = 0;
  std::vector<int> columns;
  v.bind(vt1, uievent::headerclick, [&] {
    ++clicks;
    columns.push_back(v.clickedcolumn(vt1));
    v.setsortmark(vt1, v.clickedcolumn(vt1), false);
  });
  auto* header = list->header();
  QApplication::processEvents();
  const int x = header->sectionViewportPosition(2) + header->sectionSize(2) / 2;
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(columns, (std::vector<int>{2}));
  EXPECT_EQ(header->sortIndicatorSection(), 2);
  EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
  v.setsortmark(vt1, 1, true);
  EXPECT_EQ(header->sortIndicatorSection(), 1);
  EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
}

TEST_F(linelisttest, rowsare20pixelshighunderaheaderof22) {
  v.showform("Tfrmmain");
  v.setrows(vt1, manyrows(3));
  QApplication::processEvents();
  EXPECT_EQ(list->visualRect(model->index(1, 0)).height(), 20);
  EXPECT_EQ(list->header()->height(), 22);
  EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);
}

TEST_F(linelisttest, thefocusedrowispaintedunlessadelaypaintsoverit) {
  v.showform("Tfrmmain");
  v.setrows(vt1, {row("na", "NA"), row("measured", "35", rgb{170, 255, 155}), row("other", "NA")});
  v.setfocusedrow(vt1, 0);
  EXPECT_EQ(painted(0), QColor(100, 200, 255));
  EXPECT_EQ(painted(1), QColor(170, 255, 155));
  EXPECT_EQ(painted(2), list->palette().color(QPalette::Base));
  EXPECT_TRUE(bluetext(0));
  EXPECT_FALSE(bluetext(2));
  v.setfocusedrow(vt1, 1);
  // The delay's colour over the focused one; the text is still bold blue.
  EXPECT_EQ(painted(1), QColor(170, 255, 155));
  EXPECT_TRUE(bluetext(1));
  EXPECT_EQ(painted(0), list->palette().color(QPalette::Base));
  EXPECT_FALSE(bluetext(0));
}

// What a tooltip shows of its text: markup rendered when the tooltip takes it as such.
std::string tooltipshows() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    auto* tip = qobject_cast<QLabel*>(w);
    if (!tip || w->objectName() != "qtooltip_label" || !w->isVisible()) continue;
    const bool rich = tip->textFormat() == Qt::RichText ||
                      (tip->textFormat() == Qt::AutoText && Qt::mightBeRichText(tip->text()));
    if (!rich) return tip->text().toStdString();
    QTextDocument doc;
    doc.setHtml(tip->text());
    return doc.toPlainText().toStdString();
  }
  return "(no tooltip)";
}

TEST_F(linelisttest, atooltipshowsthenameasitis) {
  v.showform("Tfrmmain");
  const std::vector<std::string> names = {"<b>x</b>", "<img src=\"file:///etc/hostname\">",
                                          "A & B &amp; <i>", "香港  01", "plain"};
  std::vector<listrow> rows;
  for (const auto& name : names) rows.push_back(row(name, "35"));
  v.setrows(vt1, rows);
  QApplication::processEvents();
  for (std::size_t i = 0; i < names.size(); ++i) {
    const QRect cell = list->visualRect(model->index(static_cast<int>(i), 0));
    QHelpEvent ask(QEvent::ToolTip, cell.center(), list->viewport()->mapToGlobal(cell.center()));
    QApplication::sendEvent(list->viewport(), &ask);
    EXPECT_EQ(tooltipshows(), names[i]);
  }
  QToolTip::hideText();
}

}  // namespace
}  // namespace quorvin
