// The main window's side of the connection page: the top bar's two icons open it.
#include "gui/shell/Main.h"

#include "core/base/catalog.h"
#include "gui/login/Login.h"
#include "core/storage/connection.h"

using namespace ombrix;

namespace {

// Steps shared by both icons; `panels` is true for the inputs, false for the disconnect button.
void openConnectionPage(TFMain& main, ombrix::TImage* icon, bool inputs) {
    TFrame_Login& page = *main.Frame_Login1;
    main.Hide_Frame();
    main.Image26->hide();
    main.Image29->hide();
    main.connect = main.ini->doneOrZero();
    main.Image26->setVisible(main.connect == 0);
    main.Image29->setVisible(main.connect == 1);
    page.Panel1->clear();
    if (!icon->isHidden()) {
        page.Panel2->setVisible(inputs);
        page.Panel3->setVisible(!inputs);
    }
    page.show();
    page.layoutForWidth();
    const int editLeft = page.Image3->x() + (main.ln == English ? 15 : 17);
    for (QLineEdit* edit : {page.Edit1, page.Edit2, page.Edit3})
        edit->move(editLeft, edit->y());
}

} // namespace

void TFMain::Image26Click() {
    openConnectionPage(*this, Image26, true);
    Frame_Login1->Edit1->setFocus();
}

void TFMain::Image29Click() {
    openConnectionPage(*this, Image29, false);
}
