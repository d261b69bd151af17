// The two record files' lines: the upload record "log/file_sync" and the sync
// list "log/sync". A line that reads gives back the line it came from; a line
// the program writes reads back as what it wrote. A sync list read from the
// bytes knows where each record's line begins.
#include "core/autosend/synclist.h"
#include "core/autosend/syncrecord.h"
#include "core/base/commatext.h"
#include "core/base/recordline.h"
#include "core/base/textfile.h"
#include "core/upload/uploadlist.h"
#include "fuzzinput.h"

using namespace ombrix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray input = fuzz::bytes(data, size);
    for (const QString& line : decodeText(input).lines) {
        (void)splitCommaText(line);
        if (const auto entry = readUploadRecord(line)) {
            const auto again = readUploadRecord(uploadRecordLine(*entry));
            fuzz::check(again && *again == *entry);
        }
        if (const auto record = readSyncRecord(line)) {
            fuzz::check(record->line() == line);
            (void)record->fullPath();
        }
        // The line's fields as a new entry's path: written, then read.
        if (!unrecordable(line)) {
            const UploadEntry made = newUploadEntry(line, line.size() % 2 == 1);
            const auto read = readUploadRecord(uploadRecordLine(made));
            fuzz::check(made.name.isEmpty() || (read && *read == made));
            const QStringList fields = splitCommaText(line);
            fuzz::check(splitCommaText(joinCommaText(fields)) == fields);
        }
    }
    // The file reader with what was left of a cut write.
    const QString file = fuzz::scratchFile(QStringLiteral("file_sync"), input);
    int leftOut = 0;
    (void)readUploadRecords(file, &leftOut);
    appendRecordLines(file, {recordLine({kStatusWaiting, QStringLiteral("cp")},
                                        {QStringLiteral("/a/b"), QStringLiteral("b")})});
    const QList<UploadEntry> after = readUploadRecords(file);
    fuzz::check(!after.isEmpty() && after.last().path == QStringLiteral("/a/b"));
    // Each place is at the start of a line, and in text that is UTF-8 throughout
    // the record's own bytes stand there.
    SyncList list;
    (void)list.loadFile(fuzz::scratchFile(QStringLiteral("sync"), input));
    const bool utf8 = QString::fromUtf8(input).toUtf8() == input;
    for (qsizetype k = 0; k < list.count(); ++k) {
        const qint64 at = list.lineAt(k);
        if (at < 0)
            continue;
        fuzz::check(at < input.size() &&
                    (at == 0 || input[at - 1] == '\n' || input[at - 1] == '\r' ||
                     (at == 3 && input.startsWith("\xEF\xBB\xBF"))));
        if (utf8 && !input.startsWith("\xEF\xBB\xBF") && !input.startsWith("\xFF\xFE") &&
            !input.startsWith("\xFE\xFF"))
            fuzz::check(input.mid(at).startsWith(list.at(k).line().toUtf8()));
    }
    return 0;
}
