/*
 * Presents two sources as one table without copying either: rows below the sync list's count are
 * its records, and the rows after them are the sender's unlisted files. Cells are worked out when
 * a view asks, through references that must outlive the model. The data belongs to others, so
 * whoever changes it has to call the matching notification method afterwards, or views keep stale
 * rows. The third column yields a picture's path, which the delegate loads once and paints.
 */
#include "gui/sync/SyncGrid.h"

#include "core/base/recordline.h"

#include <QPainter>

namespace ombrix {

SyncGridModel::SyncGridModel(const AutoSender& sender, const StatusIcons& icons, QObject* parent)
    : QAbstractTableModel(parent), m_sender(sender), m_list(sender.list()), m_icons(icons) {}

int SyncGridModel::rowCount(const QModelIndex& parent) const {
    // A valid parent asks for a child level, and a flat table must answer 0 there.
    return parent.isValid() ? 0 : static_cast<int>(m_list.count() + m_sender.unlisted().size());
}

QString SyncGridModel::pathAt(int row) const {
    if (row < 0 || row >= rowCount())
        return {};
    if (row < m_list.count())
        return m_list.at(row).fullPath();
    // Trailing slashes go and none is put back, so the join relies on the unlisted entry starting
    // with its own "/".
    QString root = m_sender.watchedFolder();
    while (root.endsWith(u'/'))
        root.chop(1);
    return root + m_sender.unlisted().at(row - m_list.count());
}

int SyncGridModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 3;
}

QString SyncGridModel::statusPicture(const QString& status) const {
    return m_icons.forStatus(status);
}

QVariant SyncGridModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    if (index.row() >= m_list.count()) {
        // A file without a record: never sent.
        if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
            return {};
        const QString path = pathAt(index.row());
        const qsizetype slash = path.lastIndexOf(u'/');
        switch (index.column()) {
        case 0:
            // A file directly under the root has its slash at 0 and shows "/"; "/a/b.txt" has it
            // at 2 and shows "/a".
            return slash > 0 ? path.left(slash) : QStringLiteral("/");
        case 1:
            return path.mid(slash + 1);
        default:
            return role == Qt::DisplayRole ? statusPicture(kStatusFailed) : QVariant();
        }
    }
    const SyncRecord& record = m_list.at(index.row());
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
        switch (index.column()) {
        case 0: {
            // The folder on disk, without the closing "/".
            const QString path = SyncRecord{{}, {}, record.root, record.folder, {}}.fullPath();
            // The root alone is "/", which chopping would leave empty.
            return path.size() > 1 ? path.chopped(1) : path;
        }
        case 1:
            return record.name;
        default:
            return role == Qt::DisplayRole ? statusPicture(record.status) : QVariant();
        }
    }
    return {};
}

QVariant SyncGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return section >= 0 && section < 2 ? m_headers[section] : QString(); // no picture header
    return QAbstractTableModel::headerData(section, orientation, role);
}

void SyncGridModel::setHeaders(const QString& folder, const QString& name) {
    m_headers[0] = folder;
    m_headers[1] = name;
    emit headerDataChanged(Qt::Horizontal, 0, 1);
}

void SyncGridModel::reload() {
    // The data has already changed; the reset makes views drop what they hold and ask again.
    beginResetModel();
    endResetModel();
}

void SyncGridModel::appended(qsizetype before) {
    if (m_list.count() <= before)
        return;
    // Called after the growth: with 5 records before and 8 now, rows 5 to 7 are announced.
    beginInsertRows({}, static_cast<int>(before), static_cast<int>(m_list.count() - 1));
    endInsertRows();
}

void SyncGridModel::unlistedAppended(qsizetype before) {
    // Unlisted rows follow the records, so 10 records and `before` = 2 start at row 12.
    const qsizetype first = m_list.count() + before;
    const qsizetype last = m_list.count() + m_sender.unlisted().size() - 1;
    if (last < first)
        return;
    beginInsertRows({}, static_cast<int>(first), static_cast<int>(last));
    endInsertRows();
}

void SyncGridModel::statusChanged(qsizetype row) {
    const QModelIndex cell = index(static_cast<int>(row), 2);
    emit dataChanged(cell, cell);
}

void StatusPictureDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
    const QString file = index.data().toString();
    if (file.isEmpty())
        return;
    // A picture that fails to load is cached too, as a null pixmap, so a bad path is not tried
    // again at each repaint.
    auto found = m_pictures.find(file);
    if (found == m_pictures.end())
        found = m_pictures.insert(file, QPixmap(file));
    if (found->isNull())
        return;
    if (option.state & QStyle::State_Selected)
        painter->fillRect(option.rect, option.palette.brush(QPalette::Highlight));
    else
        painter->fillRect(option.rect, option.palette.brush(QPalette::Base));
    painter->drawPixmap(option.rect.topLeft(), *found);
}

} // namespace ombrix
