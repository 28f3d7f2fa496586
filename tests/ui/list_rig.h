// A result list view over a store of its own, on a fake desktop.
#pragma once

#include <QItemSelectionModel>
#include <QList>
#include <QStringList>
#include <string>
#include <vector>

#include "fake_desktop.h"
#include "text/conversions.h"
#include "ui/result_list_model.h"
#include "ui/result_list_view.h"

namespace zorvek::test {

inline std::string numberFor(int n) { return "1380013" + QString::number(n).rightJustified(4, '0').toStdString(); }

// One row of the store, in UTF-8.
struct RowTexts {
  std::string number, type, province, city, url;
};

// A store of `count` rows shown in a view; row i has the number numberFor(i + 1).
struct ListRig {
  explicit ListRig(int count, const std::vector<std::string>& urls = {}) : model(rows), view(model, desktop) {
    for (int i = 0; i < count; ++i) {
      const std::string url = i < static_cast<int>(urls.size()) ? urls[i] : "http://example.cn/" + std::to_string(i);
      add({numberFor(i + 1), "中国移动", "广东", "广州", url});
    }
    view.resize(595, 359);
    view.show();
  }

  // Appends a row and announces it, as a harvest does.
  void add(const RowTexts& row) {
    rows.append(row.number, utf8ToAnsi(row.type), utf8ToAnsi(row.province), utf8ToAnsi(row.city), utf8ToAnsi(row.url));
    view.rowsAppended(1, -1);
  }

  // Selects view rows.
  void select(const QList<int>& positions) {
    view.selectionModel()->clearSelection();
    for (int row : positions) {
      view.selectionModel()->select(model.index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
  }

  // One column's texts, top to bottom as the view shows them.
  QStringList column(int column) const {
    QStringList out;
    for (int row = 0; row < model.rowCount(); ++row) out << model.index(row, column).data().toString();
    return out;
  }
  QStringList sequences() const { return column(0); }

  FakeDesktop desktop;
  ResultList rows;
  ResultListModel model;
  ResultListView view;
};

}  // namespace zorvek::test
