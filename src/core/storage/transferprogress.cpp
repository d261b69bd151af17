#include "core/storage/transferprogress.h"

#include "core/base/shownname.h"

#include "core/base/catalog.h"
#include "core/base/messages.h"

#include <QStringList>
#include <algorithm>

namespace ombrix {

namespace {

// The speed is taken over this much of the latest reports.
constexpr qint64 kSpeedWindowMs = 3000;
// Reports closer together than this tell no speed yet.
constexpr qint64 kShortestSpanMs = 250;

} // namespace

void TransferMeter::reset() {
    m_samples.clear();
    m_done = 0;
    m_total = -1;
}

void TransferMeter::report(qint64 done, qint64 total, qint64 ms) {
    // A part sent again gives its bytes back: the speed starts over from there.
    if (!m_samples.empty() && (done < m_samples.back().second || ms < m_samples.back().first))
        m_samples.clear();
    m_samples.emplace_back(ms, done);
    // The front goes only once the sample after it is a full window old, so the span does not
    // shrink below 3000 ms by trimming. With samples at 0, 1000, 3500 and 4000, the one at 0 is
    // dropped and 1000 stays. Two samples are kept even after a long gap.
    while (m_samples.size() > 2 && ms - m_samples[1].first >= kSpeedWindowMs)
        m_samples.pop_front();
    m_done = done;
    m_total = total;
}

double TransferMeter::bytesPerSecond() const {
    if (m_samples.size() < 2)
        return 0;
    const auto& [firstMs, firstDone] = m_samples.front();
    const auto& [lastMs, lastDone] = m_samples.back();
    if (lastMs - firstMs < kShortestSpanMs)
        return 0;
    // From 0 bytes at 1000 ms to 2000000 at 3000 ms gives 1000000 bytes per second.
    return double(lastDone - firstDone) * 1000.0 / double(lastMs - firstMs);
}

qint64 TransferMeter::secondsLeft() const {
    const double speed = bytesPerSecond();
    // Leaves before a division by zero, and when more is done than the total says.
    if (speed <= 0 || m_total < m_done)
        return -1;
    // Adding 0.999 before the cut rounds up: 1500 bytes at 1000 per second show 2 seconds, while
    // nothing left stays 0.
    return qint64(double(m_total - m_done) / speed + 0.999);
}

QString sizeText(int ln, qint64 bytes) {
    constexpr qint64 KiB = 1024;
    if (bytes < KiB)
        return QString::number(bytes) + u' ' + language(ln, Msg::Bytes);
    if (bytes < KiB * KiB)
        return QString::number(double(bytes) / KiB, 'f', 1) + u' ' + language(ln, Msg::Kilobytes);
    if (bytes < KiB * KiB * KiB)
        return QString::number(double(bytes) / (KiB * KiB), 'f', 1) + u' ' +
               language(ln, Msg::MegabytesShort);
    return QString::number(double(bytes) / (KiB * KiB * KiB), 'f', 2) + u' ' +
           language(ln, Msg::Gigabytes);
}

QString durationText(qint64 seconds) {
    seconds = std::max<qint64>(seconds, 0);
    const qint64 hours = seconds / 3600;
    const qint64 minutes = seconds / 60 % 60;
    const QString mmss =
        QStringLiteral("%1:%2")
            .arg(hours > 0 ? QStringLiteral("%1").arg(minutes, 2, 10, QLatin1Char('0'))
                           : QString::number(minutes))
            .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return hours > 0 ? QString::number(hours) + u':' + mmss : mmss;
}

QString progressText(int ln, const TransferMeter& meter) {
    if (!meter.started())
        return {};
    QStringList parts{
        language(ln, Msg::ProgressOf).arg(sizeText(ln, meter.done()), sizeText(ln, meter.total()))};
    if (const double speed = meter.bytesPerSecond(); speed > 0 && meter.done() < meter.total()) {
        parts << language(ln, Msg::PerSecond).arg(sizeText(ln, qint64(speed)));
        if (const qint64 left = meter.secondsLeft(); left >= 0)
            parts << language(ln, Msg::TimeLeft).arg(durationText(left));
    }
    return parts.join(QStringLiteral("  ·  "));
}

QString progressLine(int ln, const QString& lead, const QString& name, const QString& rest) {
    // A mark of the language's direction starts the line; the name is isolated
    // (first strong isolate ... pop directional isolate).
    const QChar mark = ln == English ? QChar(0x200E) : QChar(0x200F);
    QString line = mark + lead + (name.isEmpty() ? QString() : isolated(name));
    if (!rest.isEmpty())
        line += QStringLiteral("  ·  ") + rest;
    return line;
}

} // namespace ombrix
