#pragma once

#include <QList>
#include <QPoint>
#include <QString>
#include <QUrl>

class QDropEvent;

// One drop of files onto the window, as its handler reads it. The paths come
// from the drop's "text/uri-list" as local file names, percent-encoding decoded;
// an address that names no local file gives an empty path. Destroying the
// catcher releases the drop: it is accepted then, whatever the handler did.
class TFileCatcher {
public:
    explicit TFileCatcher(QDropEvent* DropHandle);
    ~TFileCatcher();
    TFileCatcher(const TFileCatcher&) = delete;
    TFileCatcher& operator=(const TFileCatcher&) = delete;

    // The number of dropped paths.
    int FileCount() const { return static_cast<int>(m_urls.size()); }
    // The dropped path at `Idx`.
    QString GetFile(int Idx) const;
    // Where the drop landed, in the receiving widget's coordinates.
    QPoint DropPoint() const;

private:
    QDropEvent* fDropHandle;
    QList<QUrl> m_urls;
};
