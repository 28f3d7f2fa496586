/*
 * Shows the stored sessions in a table and lets the user load or delete one. refresh() fills
 * sessions_ and the table in the same order, so one row number serves both. chosen() relies on
 * that and returns a pointer into sessions_, which the next refresh() makes invalid. Loading only
 * emits a signal for a receiver to act on, while deleting changes the store from here and then
 * reads the list again.
 */
#include "ui/session_list_dialog.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "crawl/front_end.h"
#include "text/texts.h"
#include "ui/desktop.h"
#include "ui/qt_text.h"

namespace zorvek {

namespace {

QString endingCaption(SessionEnd end) {
  switch (end) {
    case SessionEnd::Completed: return QStringLiteral("完成");
    case SessionEnd::Stopped: return QStringLiteral("停止");
    case SessionEnd::Interrupted: break;
  }
  // Interrupted lands here, as would a value outside the enumeration.
  return QStringLiteral("中断");
}

}  // namespace

SessionListDialog::SessionListDialog(SessionStore& store, SessionId listSession, Desktop& desktop, QWidget* parent)
    : QDialog(parent), store_(store), listSession_(listSession), desktop_(desktop) {
  setObjectName(QStringLiteral("打开会话"));
  setWindowTitle(QStringLiteral("打开会话"));
  table_ = new QTableWidget(0, 4, this);
  table_->setObjectName(QStringLiteral("会话列表"));
  table_->setHorizontalHeaderLabels(
      {QStringLiteral("名称"), QStringLiteral("开始时间"), QStringLiteral("号码数"), QStringLiteral("结束方式")});
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->verticalHeader()->hide();
  table_->horizontalHeader()->setStretchLastSection(true);
  table_->setColumnWidth(0, 200);
  table_->setColumnWidth(1, 140);

  auto* buttons = new QDialogButtonBox(this);
  loadButton_ = buttons->addButton(QStringLiteral("载入"), QDialogButtonBox::AcceptRole);
  loadButton_->setObjectName(QStringLiteral("载入"));
  deleteButton_ = buttons->addButton(QStringLiteral("删除"), QDialogButtonBox::ActionRole);
  deleteButton_->setObjectName(QStringLiteral("删除"));
  buttons->addButton(QStringLiteral("关闭"), QDialogButtonBox::RejectRole);
  // The box's accepted() signal stays unconnected: loadChosen() calls accept() itself, and only
  // when a session is chosen.
  connect(loadButton_, &QPushButton::clicked, this, &SessionListDialog::loadChosen);
  connect(deleteButton_, &QPushButton::clicked, this, &SessionListDialog::deleteChosen);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(table_, &QTableWidget::itemSelectionChanged, this, &SessionListDialog::followChoice);
  connect(table_, &QTableWidget::cellDoubleClicked, this, &SessionListDialog::loadChosen);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(table_);
  layout->addWidget(buttons);
  resize(600, 360);
  refresh();
}

void SessionListDialog::refresh() {
  sessions_ = store_.listSessions();
  table_->clearContents();
  table_->setRowCount(static_cast<int>(sessions_.size()));
  for (int row = 0; row < table_->rowCount(); ++row) {
    const SessionInfo& session = sessions_[row];
    const QStringList cells{fromAnsi(session.name), QString::fromStdString(sessionTimeText(session.startedAt)),
                            QString::number(session.rows), endingCaption(session.end)};
    for (int column = 0; column < cells.size(); ++column) table_->setItem(row, column, new QTableWidgetItem(cells[column]));
  }
  if (table_->rowCount() > 0) table_->selectRow(0);
  // Called directly too, because an empty table selects no row and so cannot be relied on to
  // signal a change.
  followChoice();
}

const SessionInfo* SessionListDialog::chosen() const {
  const int row = table_->currentRow();
  const QList<QTableWidgetItem*> selected = table_->selectedItems();
  // The current row can remain after its selection is gone, so both are checked. The upper bound
  // matters while refresh() runs: if sessions_ has just gone from 5 entries to 3, the table still
  // has 5 rows, and row 4 must give null.
  if (row < 0 || row >= static_cast<int>(sessions_.size()) || selected.isEmpty()) return nullptr;
  return &sessions_[row];
}

void SessionListDialog::followChoice() {
  const SessionInfo* session = chosen();
  loadButton_->setEnabled(session != nullptr);
  deleteButton_->setEnabled(session != nullptr && session->id != listSession_);
}

void SessionListDialog::loadChosen() {
  const SessionInfo* session = chosen();
  if (!session) return;
  // The copy keeps the signal's argument valid even if closing the dialog or a receiver leads to
  // sessions_ being refilled.
  const SessionInfo copy = *session;
  accept();
  emit loadRequested(copy);
}

void SessionListDialog::deleteChosen() {
  const SessionInfo* session = chosen();
  // Checked again because this method is public and can be called without going through the
  // disabled button.
  if (!session || session->id == listSession_) return;
  if (!desktop_.ask(fromAnsi(texts::deleteSessionQuestion(session->name)), fromAnsi(texts::deleteSessionTitle()))) return;
  if (!store_.forgetSession(session->id)) {
    desktop_.message(fromAnsi(texts::deleteSessionFailed(session->name)), fromAnsi(texts::deleteSessionTitle()),
                     kStyleError);
  }
  // Runs after a failed deletion as well, so the table shows what the store now holds.
  refresh();
}

}  // namespace zorvek
