// The report list 超级列表框1 over the result store, with the three row
// actions of its right-click menu, sorting by a click on a column title and
// Ctrl+C for the numbers of every selected row.
#pragma once

#include <QTableView>

#include <QList>

#include "ui/result_list_model.h"

namespace zorvek {

class Desktop;

class ResultListView : public QTableView {
  Q_OBJECT
 public:
  ResultListView(ResultListModel& model, Desktop& desktop, QWidget* parent = nullptr);

  int selectedCount() const;
  // The topmost selected view row, or -1.
  int currentSelection() const;
  // The view rows selected, top to bottom.
  QList<int> selectedViewRows() const;

  // `count` rows joined the store: show them at once, scrolling to the one at
  // index `scrollTo` of them (-1: no scroll) unless the view is sorted.
  void rowsAppended(int count, int scrollTo);

  // The number of the topmost selected row, alone.
  void copyNumber();
  // The numbers of every selected row, top to bottom, one per line.
  void copySelectedNumbers();
  void openSourceUrl();
  // Removes exactly the selected rows, one at a time, letting events run in between.
  void deleteSelectedRows();
  // Removes every row (the caller asks first).
  void clearRows();

  ResultListModel& resultModel() { return model_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 signals:
  // A right click anywhere in the list, on a row or not; global pointer position.
  void rowMenuRequested(const QPoint& globalPosition);

 private:
  // The width a cell needs to show `text` whole.
  int cellWidthFor(const QString& text) const;

  ResultListModel& model_;
  Desktop& desktop_;
};

}  // namespace zorvek
