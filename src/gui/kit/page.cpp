/*
 * Gives each page its design frame and registers it so its queued calls wait out client runs.
 */
#include "gui/kit/page.h"

#include "gui/kit/controls.h"
#include "gui/kit/rungate.h"

namespace ombrix {

TPage::TPage(PageContext& context, QWidget* parent, const char* name)
    : QFrame(parent), m_context(context) {
    preparePage(this, name);
    RunGate::holdQueuedCalls(this);
}

} // namespace ombrix
