/*
 * Copies a drop's URLs at construction and accepts the drop at destruction, so the event must
 * outlive the object.
 */
#include "gui/sendfile/FileCatcher.h"

#include <QDropEvent>
#include <QMimeData>

TFileCatcher::TFileCatcher(QDropEvent* DropHandle) : fDropHandle(DropHandle) {
    if (const QMimeData* data = DropHandle->mimeData(); data && data->hasUrls())
        m_urls = data->urls();
}

TFileCatcher::~TFileCatcher() {
    fDropHandle->acceptProposedAction();
}

QString TFileCatcher::GetFile(int Idx) const {
    // An index out of range gives an empty path, because value() then returns a default QUrl.
    return m_urls.value(Idx).toLocalFile();
}

QPoint TFileCatcher::DropPoint() const {
    return fDropHandle->position().toPoint();
}
