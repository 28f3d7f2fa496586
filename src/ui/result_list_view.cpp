#include "ui/result_list_view.h"

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPalette>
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
  setSortingEnabled(false);
  setWordWrap(false);
  setTabKeyNavigation(false);
  setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  verticalHeader()->hide();
  // A report list's rows are one text line high.
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
  horizontalHeader()->setSectionsClickable(true);  // buttons that sort nothing
  horizontalHeader()->setHighlightSections(false);
  horizontalHeader()->setStretchLastSection(false);
  horizontalHeader()->setMinimumSectionSize(0);  // a column may be made as narrow as its cells
  horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  for (int column = 0; column < 6; ++column) setColumnWidth(column, kInitialWidths[column]);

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

int ResultListView::selectedCount() const {
  return selectionModel() ? static_cast<int>(selectionModel()->selectedRows().size()) : 0;
}

int ResultListView::currentSelection() const {
  if (!selectionModel()) return -1;
  const QModelIndexList rows = selectionModel()->selectedRows();
  if (rows.isEmpty()) return -1;
  return std::min_element(rows.begin(), rows.end(),
                          [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); })
      ->row();
}

void ResultListView::rowsAppended(int count, int scrollTo) {
  const int first = model_.rowCount();
  const int shown = model_.showAppendedRows(count);
  if (shown <= 0 || scrollTo < 0) return;
  // The view lays out new rows later; the scroll bar must know them now, or
  // the scroll stops short by the rows just shown.
  executeDelayedItemsLayout();
  this->scrollTo(model_.index(first + std::min(scrollTo, shown - 1), 0), QAbstractItemView::EnsureVisible);
}

void ResultListView::copyNumber() {
  const int row = currentSelection();
  if (row < 0) return;
  QApplication::clipboard()->setText(fromAnsi(model_.store().rowAt(row)[Number]));
}

void ResultListView::openSourceUrl() {
  const int row = currentSelection();
  if (row < 0) return;
  const QUrl url(fromAnsi(model_.store().rowAt(row)[SourceUrl]), QUrl::TolerantMode);
  // Only web addresses reach the opener: a harvested text must not start programs or open files.
  if (url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"))) {
    desktop_.openUrl(url);
  }
}

void ResultListView::deleteSelectedRows() {
  const int count = selectedCount();
  for (int k = 1; k <= count; ++k) {
    // The selection is read anew each step: the user may change it while events run.
    const int first = currentSelection();
    if (first < 0) break;
    model_.removeStoreRow(first + count - k);
    QApplication::processEvents();
  }
}

}  // namespace zorvek
