#include "gui/kit/page.h"

#include "gui/kit/controls.h"

namespace ombrix {

TPage::TPage(PageContext& context, QWidget* parent, const char* name)
    : QFrame(parent), m_context(context) {
    preparePage(this, name);
}

} // namespace ombrix
