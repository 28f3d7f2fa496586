// The report list 超级列表框1 over the result store, with the three row
// actions of its right-click menu.
#pragma once

#include <QTableView>

#include "ui/result_list_model.h"

namespace zorvek {

class Desktop;

class ResultListView : public QTableView {
  Q_OBJECT
 public:
  ResultListView(ResultListModel& model, Desktop& desktop, QWidget* parent = nullptr);

  int selectedCount() const;
  // The lowest selected position, or -1.
  int currentSelection() const;

  // `count` rows joined the store: show them at once, scrolling to the one at
  // index `scrollTo` of them (-1: no scroll).
  void rowsAppended(int count, int scrollTo);

  void copyNumber();
  void openSourceUrl();
  void deleteSelectedRows();

  ResultListModel& resultModel() { return model_; }

 signals:
  // A right click anywhere in the list, on a row or not; global pointer position.
  void rowMenuRequested(const QPoint& globalPosition);

 private:
  ResultListModel& model_;
  Desktop& desktop_;
};

}  // namespace zorvek
