#pragma once

#include "core/base/awayread.h"

#include <QSemaphore>
#include <QThreadPool>

namespace ombrix::testsupport {

// Holds the only thread that reads record files until release() (or the end
// of the scope): a long file's read is then still to come, whatever the time.
class HeldRecordReads {
public:
    HeldRecordReads() : m_threads(recordReadPool().maxThreadCount()) {
        recordReadPool().setMaxThreadCount(1);
        recordReadPool().start([this] { m_gate.acquire(); });
    }
    ~HeldRecordReads() {
        release();
        recordReadPool().waitForDone();
        recordReadPool().setMaxThreadCount(m_threads);
    }
    HeldRecordReads(const HeldRecordReads&) = delete;
    HeldRecordReads& operator=(const HeldRecordReads&) = delete;
    void release() {
        if (!m_released)
            m_gate.release();
        m_released = true;
    }

private:
    int m_threads;
    QSemaphore m_gate;
    bool m_released = false;
};

} // namespace ombrix::testsupport
