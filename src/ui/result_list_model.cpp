#include "ui/result_list_model.h"

#include <algorithm>
#include <array>
#include <numeric>

#include "text/ansi_text.h"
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

int ResultListModel::storePosition(int viewRow) const {
  if (viewRow < 0 || viewRow >= shown_) return -1;
  return sorted() ? order_[viewRow] : viewRow;
}

int ResultListModel::viewRow(int storePosition) const {
  if (storePosition < 0 || storePosition >= shown_) return -1;
  return sorted() ? rowOf_[storePosition] : storePosition;
}

const ResultRow& ResultListModel::cachedRow(int position) const {
  if (!cache_ || cache_->first != position) cache_.emplace(position, rows_.rowAt(position));
  return cache_->second;
}

QVariant ResultListModel::data(const QModelIndex& index, int role) const {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid)) return {};
  switch (role) {
    case Qt::DisplayRole:
      return fromAnsi(cachedRow(storePosition(index.row()))[index.column()]);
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

std::string ResultListModel::sortKey(const ResultRow& row) const {
  if (sortColumn_ == Sequence) {
    // Zero-padded so that comparing bytes compares the numbers.
    std::string digits = text::decimal(std::max(0LL, text::readWholeNumber(row[Sequence])));
    return std::string(20 - std::min<std::size_t>(20, digits.size()), '0') + digits;
  }
  // Code page 936 bytes compare in the order of the code table, which lists
  // the common characters by their reading: places and types come out
  // alphabetically by pinyin, and the same texts come together.
  return row[sortColumn_];
}

bool ResultListModel::before(const std::string& a, const std::string& b) const {
  return sortOrder_ == Qt::AscendingOrder ? a < b : b < a;
}

void ResultListModel::sort(int column, Qt::SortOrder order) {
  if (column >= columnCount()) return;
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  const PersistentRows persistent = notePersistentRows();

  sortColumn_ = std::max(-1, column);
  sortOrder_ = order;
  order_.clear();
  keys_.clear();
  rowOf_.clear();
  if (sorted()) {
    keys_.reserve(shown_);
    for (int position = 0; position < shown_; ++position) keys_.push_back(sortKey(rows_.rowAt(position)));
    order_.resize(shown_);
    std::iota(order_.begin(), order_.end(), 0);
    // Stable: rows with the same text stay in the order they were found.
    std::stable_sort(order_.begin(), order_.end(), [this](int a, int b) { return before(keys_[a], keys_[b]); });
    rowOf_.resize(shown_);
    for (int row = 0; row < shown_; ++row) rowOf_[order_[row]] = row;
  }
  movePersistentRows(persistent);
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

int ResultListModel::showAppendedRows(int count) {
  // Rows only ever join at the store's end, so "n more rows" is exact even
  // when a removal came between the appends and this notice.
  const int shown = std::min(count, rows_.count() - shown_);
  if (shown <= 0) return 0;
  const int first = shown_;
  if (sorted()) {
    for (int position = first; position < first + shown; ++position) keys_.push_back(sortKey(rows_.rowAt(position)));
  }
  // The batch joins the view at its end first, in the order found ...
  beginInsertRows({}, first, first + shown - 1);
  if (sorted()) {
    for (int position = first; position < first + shown; ++position) {
      order_.push_back(position);
      rowOf_.push_back(position);
    }
  }
  shown_ += shown;
  endInsertRows();
  // ... and, while sorted, moves to its places in one change of layout: the
  // batch is sorted by itself and merged into the sorted rows, so the view
  // hears of it once instead of once per row in the middle of the list.
  if (sorted()) mergeTail(first);
  return shown;
}

void ResultListModel::mergeTail(int sortedRows) {
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  const PersistentRows persistent = notePersistentRows();

  auto keyOrder = [this](int a, int b) { return before(keys_[a], keys_[b]); };
  const auto tail = order_.begin() + sortedRows;
  // Stable: rows with the same text stay in the order they were found, the older ones first.
  std::stable_sort(tail, order_.end(), keyOrder);
  std::inplace_merge(order_.begin(), tail, order_.end(), keyOrder);
  for (int row = 0; row < shown_; ++row) rowOf_[order_[row]] = row;

  movePersistentRows(persistent);
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

ResultListModel::PersistentRows ResultListModel::notePersistentRows() const {
  PersistentRows noted{persistentIndexList(), {}};
  noted.stores.reserve(noted.indexes.size());
  for (const QModelIndex& each : noted.indexes) noted.stores.push_back(storePosition(each.row()));
  return noted;
}

void ResultListModel::movePersistentRows(const PersistentRows& noted) {
  QModelIndexList moved;
  moved.reserve(noted.indexes.size());
  for (int i = 0; i < noted.indexes.size(); ++i) {
    const int row = viewRow(noted.stores[i]);
    moved << (row < 0 ? QModelIndex() : index(row, noted.indexes[i].column()));
  }
  changePersistentIndexList(noted.indexes, moved);
}

void ResultListModel::shiftPositionsAbove(int position) {
  cache_.reset();
  if (!sorted()) return;
  for (int& each : order_) {
    if (each > position) --each;
  }
}

void ResultListModel::dropViewRow(int row, int position) {
  if (sorted()) {
    order_.erase(order_.begin() + row);
    keys_.erase(keys_.begin() + position);
    rowOf_.erase(rowOf_.begin() + position);
    for (int& each : rowOf_) {
      if (each > row) --each;
    }
  }
  cache_.reset();
  --shown_;
}

void ResultListModel::removeStoreRow(int position) {
  const int row = viewRow(position);
  if (row < 0) return;
  beginRemoveRows({}, row, row);
  rows_.removeAt(position);
  shiftPositionsAbove(position);
  dropViewRow(row, position);
  endRemoveRows();
}

void ResultListModel::forgetRow(int position) {
  const int row = viewRow(position);
  if (row < 0) return;
  // The store moved the rows below up already; the other view rows follow
  // before the view is told, so they read their own rows meanwhile.
  shiftPositionsAbove(position);
  beginRemoveRows({}, row, row);
  dropViewRow(row, position);
  endRemoveRows();
}

void ResultListModel::clearStore() {
  beginResetModel();
  // From the end, so no row below moves up.
  for (int position = rows_.count() - 1; position >= 0; --position) rows_.removeAt(position);
  shown_ = 0;
  order_.clear();
  keys_.clear();
  rowOf_.clear();
  cache_.reset();
  endResetModel();
}

}  // namespace zorvek
