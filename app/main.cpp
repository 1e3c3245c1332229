// tagfix: the dialog program. It takes no arguments of its own (Qt's
// standard ones, such as -platform, still work).
#include <QApplication>

#include "TagFixApp.h"
#include "platform/Messages.h"

// The one application object.
static CTagFixApp theApp;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    InitMessages();
    theApp.InitInstance();
    return 0;
}
