#pragma once

#include <QString>
#include <QtGlobal>
#include <deque>
#include <utility>

namespace ombrix {

// Speed and time left of one transfer, from the client's reports of bytes done
// and total, each taken at a time of a steady clock in milliseconds.
class TransferMeter {
public:
    void report(qint64 done, qint64 total, qint64 ms);
    void reset();

    qint64 done() const { return m_done; }
    qint64 total() const { return m_total; }
    bool started() const { return m_total >= 0; }
    // Bytes per second over the last few seconds; 0 while not known.
    double bytesPerSecond() const;
    // Whole seconds left at that speed; -1 while not known.
    qint64 secondsLeft() const;

private:
    std::deque<std::pair<qint64, qint64>> m_samples; // (ms, done), oldest first
    qint64 m_done = 0;
    qint64 m_total = -1;
};

// A size as people read it: bytes below 1 KiB, else KB, MB or GB with one
// decimal (two for GB), the unit in the language `ln`.
QString sizeText(int ln, qint64 bytes);
// m:ss, or h:mm:ss from an hour on.
QString durationText(qint64 seconds);
// "<done> of <total>", then the speed and the time left when they are known,
// in the language `ln`, in the language's direction.
QString progressText(int ln, const TransferMeter& meter);
// `lead`, then a file's name kept apart from the text around it (a Persian
// name in an English line, or a name ending in ".zip" after numbers, keeps
// its own order), then `rest` when given, all in the direction of `ln`.
QString progressLine(int ln, const QString& lead, const QString& name, const QString& rest = {});

} // namespace ombrix
