// The main window's side of the download page: the side menu opens it, and a
// connect lists the bucket into it.
#include "gui/frame/Main.h"

#include "gui/receivefile/ReceiveFile.h"

void TFMain::Recive_file_open() {
    Hide_Frame();
    Frame_ReceiveFile1->Recive_file_open();
}

void TFMain::Image18Click() {
    chooseMenuEntry(5, false);
}

void TFMain::Label7Click() {
    chooseMenuEntry(5, true);
}

void TFMain::show_Online_filename() {
    Frame_ReceiveFile1->show_Online_filename();
}

void TFMain::show_recive_file() {
    Frame_ReceiveFile1->show_recive_file();
}
