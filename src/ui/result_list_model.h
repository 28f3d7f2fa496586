// The result store as a six-column table. Virtual: it holds no rows of its
// own, only how many of the store's rows have been announced to it and, while
// the user has the list sorted by a column, which store position each view
// row shows. Unsorted, view position i is store position i.
#pragma once

#include <QAbstractTableModel>
#include <optional>
#include <string>
#include <vector>

#include "harvest/result_list.h"

namespace zorvek {

class ResultListModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit ResultListModel(ResultList& rows, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  // A column below 0 gives back the store's order. Sequence texts never change.
  void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

  // `count` rows were appended to the store (always at its end): shows up to
  // that many more. While sorted they go to their places as one batch: one
  // insertion at the end and one change of layout, whatever their number.
  // Returns how many were shown (fewer only when the store has fewer unshown rows).
  int showAppendedRows(int count);
  // Removes the row at store position `position` from the store and from the view as one step.
  void removeStoreRow(int position);
  // The store already lost the row at `position`: the view follows.
  void forgetRow(int position);
  // Empties the store and the view.
  void clearStore();

  // The store position a view row shows, and the view row of a store position (-1 when not shown).
  int storePosition(int viewRow) const;
  int viewRow(int storePosition) const;
  int sortColumn() const { return sortColumn_; }

  ResultList& store() { return rows_; }

 private:
  const ResultRow& cachedRow(int position) const;
  bool sorted() const { return sortColumn_ >= 0; }
  // Whether the row with key `a` goes before the row with key `b` in the current order.
  bool before(const std::string& a, const std::string& b) const;
  std::string sortKey(const ResultRow& row) const;
  // The store lost the row at `position`: the store positions above it move down by one.
  void shiftPositionsAbove(int position);
  // View row `row`, which showed store position `position`, goes.
  void dropViewRow(int row, int position);
  // The view rows from `sortedRows` on were just appended in the order found: they move to their sorted places.
  void mergeTail(int sortedRows);
  // Around a change of layout, persistent indexes follow the store positions they showed.
  struct PersistentRows {
    QModelIndexList indexes;
    std::vector<int> stores;
  };
  PersistentRows notePersistentRows() const;
  void movePersistentRows(const PersistentRows& noted);

  ResultList& rows_;
  int shown_ = 0;
  int sortColumn_ = -1;
  Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
  // While sorted: order_[view row] = store position, rowOf_[store position] = its view row,
  // keys_[store position] = that row's sort key.
  std::vector<int> order_;
  std::vector<int> rowOf_;
  std::vector<std::string> keys_;
  // The last row read, so painting six cells copies the row once.
  mutable std::optional<std::pair<int, ResultRow>> cache_;
};

}  // namespace zorvek
