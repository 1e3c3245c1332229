// tagfix: the dialog program. It takes a folder for its folder field,
// --help and --version, besides Qt's standard options (-platform...).
#include <QApplication>

#include <cstdio>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "TagFixApp.h"
#include "platform/Messages.h"

// The one application object.
static CTagFixApp theApp;

namespace {
std::vector<std::string> Arguments(int argc, char** argv) { return std::vector<std::string>(argv + 1, argv + argc); }
}  // namespace

int main(int argc, char** argv) {
    InitMessages();
    // Help and version are answered before Qt starts: they need no display.
    const DialogArguments early = ParseDialogArguments(Arguments(argc, argv));
    if (early.help || early.version) {
        std::fputs((early.help ? DialogUsage() : DialogVersion()).c_str(), stdout);
        return 0;
    }
    // Qt takes its own options out of argv; what is left is ours.
    QApplication app(argc, argv);
    const DialogArguments arguments = ParseDialogArguments(Arguments(argc, argv));
    if (!arguments.unknownOption.empty()) {
        std::fprintf(stderr, Tr("tagfix: unknown option %s (see tagfix --help)\n"), arguments.unknownOption.c_str());
        return 2;
    }
    theApp.m_startFolders = arguments.folders;
    theApp.InitInstance();
    return 0;
}
