#include "ui/result_list_model.h"

#include <algorithm>
#include <array>

#include "ui/qt_text.h"

namespace zorvek {

namespace {

const std::array<const char*, 6> kTitles = {"序号", "手机号码", "类型", "省份", "城市", "来源网址"};

}  // namespace

ResultListModel::ResultListModel(ResultList& rows, QObject* parent)
    : QAbstractTableModel(parent), rows_(rows), shown_(rows.count()) {}

int ResultListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : shown_; }

int ResultListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(kTitles.size());
}

const ResultRow& ResultListModel::cachedRow(int position) const {
  if (!cache_ || cache_->first != position) cache_.emplace(position, rows_.rowAt(position));
  return cache_->second;
}

QVariant ResultListModel::data(const QModelIndex& index, int role) const {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid)) return {};
  switch (role) {
    case Qt::DisplayRole:
      return fromAnsi(cachedRow(index.row())[index.column()]);
    case Qt::TextAlignmentRole:
      return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    default:
      return {};
  }
}

QVariant ResultListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= columnCount()) return {};
  if (role == Qt::DisplayRole) return QString::fromUtf8(kTitles[section]);
  if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
  return {};
}

Qt::ItemFlags ResultListModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

int ResultListModel::showAppendedRows(int count) {
  // Rows only ever join at the store's end, so "n more rows" is exact even
  // when a removal came between the appends and this notice.
  const int shown = std::min(count, rows_.count() - shown_);
  if (shown <= 0) return 0;
  beginInsertRows({}, shown_, shown_ + shown - 1);
  shown_ += shown;
  endInsertRows();
  return shown;
}

void ResultListModel::removeStoreRow(int position) {
  if (position < 0 || position >= shown_) return;
  beginRemoveRows({}, position, position);
  rows_.removeAt(position);
  cache_.reset();
  --shown_;
  endRemoveRows();
}

void ResultListModel::forgetRow(int position) {
  if (position < 0 || position >= shown_) return;
  beginRemoveRows({}, position, position);
  cache_.reset();
  --shown_;
  endRemoveRows();
}

}  // namespace zorvek
