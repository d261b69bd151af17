#pragma once

#include "core/autosend/autosender.h"
#include "gui/kit/pagecontext.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QPixmap>
#include <QStyledItemDelegate>

namespace ombrix {

// The automatic-sending grid as a model over the sync list: one row per record,
// column 0 the record's folder on disk, column 1 the file name, column 2 the
// path of its status picture, which the delegate draws. No item is kept per
// cell, so a list of 100,000 records shows at once. After the records, a row
// with the failed picture for each file of the tree that cannot be sent and has
// no record.
class SyncGridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    SyncGridModel(const AutoSender& sender, const StatusIcons& icons, QObject* parent);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    void setHeaders(const QString& folder, const QString& name);
    // The list changed whole (a load or a new folder), grew at its end, or one
    // record's status changed.
    void reload();
    void appended(qsizetype before);
    void statusChanged(qsizetype index);
    // Files without a record were added from AutoSender::unlisted()'s `before` on.
    void unlistedAppended(qsizetype before);
    // The full path of the file of row `row`.
    QString pathAt(int row) const;

    // The picture of a status: waiting, failed or sent; none for other values.
    QString statusPicture(const QString& status) const;

private:
    const AutoSender& m_sender;
    const SyncList& m_list;
    const StatusIcons& m_icons;
    QString m_headers[2];
};

// Draws the picture whose path a cell holds, at the cell's top-left corner.
class StatusPictureDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

private:
    mutable QHash<QString, QPixmap> m_pictures;
};

} // namespace ombrix
