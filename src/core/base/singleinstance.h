#pragma once

#include "core/base/programfolder.h"

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>

// One program per program folder: two would both send every new file and
// overwrite each other's captures and records. The first start holds a lock
// file in the program folder and listens on a local socket named after the
// folder; a later start finds the lock, asks the first through the socket to
// come to the front, and ends.
namespace ombrix {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(const ProgramFolder& folder, QObject* parent = nullptr);

    // True: this is the folder's one program, and it now hears later starts.
    // False: another runs (it was asked to come to the front unless
    // `bringForward` is false); this one ends.
    bool claim(bool bringForward = true);

    // The socket's name for `folder`: the same for every spelling of its path,
    // and the user's own.
    static QString socketName(const ProgramFolder& folder);

signals:
    // A later start of the same program folder asked for the window.
    void anotherStart();

private:
    QString m_name;
    QLockFile m_lock;
    QLocalServer m_server;
};

} // namespace ombrix
