#include "ui/result_list_view.h"

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QPalette>
#include <QStyle>
#include <QUrl>
#include <algorithm>

#include "ui/desktop.h"
#include "ui/qt_text.h"
#include "ui/widget_colours.h"

namespace zorvek {

namespace {

constexpr int kInitialWidths[] = {50, 100, 110, 70, 70, 100};

}  // namespace

ResultListView::ResultListView(ResultListModel& model, Desktop& desktop, QWidget* parent)
    : QTableView(parent), model_(model), desktop_(desktop) {
  setModel(&model_);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setShowGrid(true);
  setWordWrap(false);
  setTabKeyNavigation(false);
  setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  verticalHeader()->hide();
  // A report list's rows are one text line high.
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
  // A click on a column title sorts by it; a third click gives back the order found.
  horizontalHeader()->setSectionsClickable(true);
  horizontalHeader()->setSortIndicatorClearable(true);
  horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
  setSortingEnabled(true);
  horizontalHeader()->setHighlightSections(false);
  horizontalHeader()->setStretchLastSection(false);
  horizontalHeader()->setMinimumSectionSize(0);  // a column may be made as narrow as its cells
  horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  for (int column = 0; column < 6; ++column) setColumnWidth(column, kInitialWidths[column]);
  // 序号 takes six digits (999,999 rows) and 手机号码 its eleven, in this font;
  // together they keep their first width where the font allows, so the other
  // columns and the layout rules stay as they are.
  const int sequence = std::max(kInitialWidths[0], cellWidthFor(QStringLiteral("000000")));
  setColumnWidth(0, sequence);
  setColumnWidth(1, std::max(kInitialWidths[0] + kInitialWidths[1] - sequence, cellWidthFor(QStringLiteral("00000000000"))));

  QPalette colours = palette();
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    colours.setColor(group, QPalette::Base, kGreen);
    colours.setColor(group, QPalette::AlternateBase, kGreen);
    colours.setColor(group, QPalette::Text, Qt::black);
  }
  // The selection shows only while the list has the focus.
  colours.setColor(QPalette::Inactive, QPalette::Highlight, kGreen);
  colours.setColor(QPalette::Inactive, QPalette::HighlightedText, Qt::black);
  setPalette(colours);

  setContextMenuPolicy(Qt::CustomContextMenu);
  connect(this, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& position) { emit rowMenuRequested(viewport()->mapToGlobal(position)); });
}

int ResultListView::cellWidthFor(const QString& text) const {
  // The delegate's margins around the text, and the grid line.
  const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
  return fontMetrics().horizontalAdvance(text) + 2 * margin + 1;
}

int ResultListView::selectedCount() const {
  return selectionModel() ? static_cast<int>(selectionModel()->selectedRows().size()) : 0;
}

QList<int> ResultListView::selectedViewRows() const {
  QList<int> rows;
  if (!selectionModel()) return rows;
  for (const QModelIndex& index : selectionModel()->selectedRows()) rows << index.row();
  std::sort(rows.begin(), rows.end());
  return rows;
}

int ResultListView::currentSelection() const {
  const QList<int> rows = selectedViewRows();
  return rows.isEmpty() ? -1 : rows.front();
}

void ResultListView::rowsAppended(int count, int scrollTo) {
  const int first = model_.rowCount();  // the store position of the first new row
  const int shown = model_.showAppendedRows(count);
  // Only the order found follows the newest row: a sorted view stays where the
  // user put it, so the row just clicked does not move out of sight.
  if (shown <= 0 || scrollTo < 0 || model_.sortColumn() >= 0) return;
  // The view lays out new rows later; the scroll bar must know them now, or
  // the scroll stops short by the rows just shown.
  executeDelayedItemsLayout();
  const int row = model_.viewRow(first + std::min(scrollTo, shown - 1));
  this->scrollTo(model_.index(row, 0), QAbstractItemView::EnsureVisible);
}

void ResultListView::copyNumber() {
  const int row = currentSelection();
  if (row < 0) return;
  QApplication::clipboard()->setText(fromAnsi(model_.store().rowAt(model_.storePosition(row))[Number]));
}

void ResultListView::copySelectedNumbers() {
  QStringList numbers;
  for (int row : selectedViewRows()) numbers << fromAnsi(model_.store().rowAt(model_.storePosition(row))[Number]);
  if (numbers.isEmpty()) return;
  QApplication::clipboard()->setText(numbers.join(QLatin1Char('\n')));
}

void ResultListView::openSourceUrl() {
  const int row = currentSelection();
  if (row < 0) return;
  // Some engines' links end in a blank, which would be opened as "%20".
  const QString address = trimEdgeBlanks(fromAnsi(model_.store().rowAt(model_.storePosition(row))[SourceUrl]));
  const QUrl url(address, QUrl::TolerantMode);
  // Only web addresses reach the opener: a harvested text must not start programs or open files.
  if (url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"))) {
    desktop_.openInBrowser(url);
  }
}

void ResultListView::deleteSelectedRows() {
  const int count = selectedCount();
  for (int k = 1; k <= count; ++k) {
    // The selection is read anew each step: the user may change it while
    // events run. The bottom-most selected row goes first, so the rows above it
    // keep their places.
    const QList<int> rows = selectedViewRows();
    if (rows.isEmpty()) break;
    model_.removeStoreRow(model_.storePosition(rows.back()));
    QApplication::processEvents();
  }
}

void ResultListView::clearRows() { model_.clearStore(); }

void ResultListView::keyPressEvent(QKeyEvent* event) {
  // The stock view would copy the text of the one current cell.
  if (event->matches(QKeySequence::Copy)) {
    copySelectedNumbers();
    event->accept();
    return;
  }
  QTableView::keyPressEvent(event);
}

}  // namespace zorvek
