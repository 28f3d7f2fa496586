// The result store as a six-column table. Virtual: it holds no rows of its
// own, only how many of the store's rows have been announced to it, so view
// position i is always store position i.
#pragma once

#include <QAbstractTableModel>
#include <optional>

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

  // `count` rows were appended to the store (always at its end): shows up to
  // that many more, in one insertion.
  // Returns how many were shown (fewer only when the store has fewer unshown rows).
  int showAppendedRows(int count);
  // Removes the row from the store and from the view as one step.
  void removeStoreRow(int position);
  // The store already lost the row at `position`: the view follows.
  void forgetRow(int position);

  ResultList& store() { return rows_; }

 private:
  const ResultRow& cachedRow(int position) const;

  ResultList& rows_;
  int shown_ = 0;
  // The last row read, so painting six cells copies the row once.
  mutable std::optional<std::pair<int, ResultRow>> cache_;
};

}  // namespace zorvek
