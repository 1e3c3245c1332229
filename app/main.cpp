// tagfix: the dialog program. It takes no arguments of its own (Qt's
// standard ones, such as -platform, still work).
#include <QApplication>

#include "TagFixApp.h"

// The one application object.
static CTagFixApp theApp;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    theApp.InitInstance();
    return 0;
}
