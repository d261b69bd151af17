#pragma once

#include "gui/kit/pagecontext.h"

#include <QFrame>
#include <QLabel>

namespace ombrix {

// One page of the window's page area. It owns its controls, its captions in the
// present language and its layout for the width the side menu leaves it.
class TPage : public QFrame {
    Q_OBJECT
public:
    TPage(PageContext& context, QWidget* parent, const char* name);

    // Captions, hints and placeholders from the catalog.
    virtual void show_language() {}
    // Places the page's controls for its present width.
    virtual void layoutForWidth() {}

protected:
    // Writes `message` into the page's status line.
    void status(QLabel* line, Msg message) { line->setText(m_context.text(message)); }

    PageContext& m_context;
};

} // namespace ombrix
