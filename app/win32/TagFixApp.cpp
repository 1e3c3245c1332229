/*
 * Carries start-up through in a fixed order: messages, common controls, arguments, then a box, the
 * dialog or both. Usage and version end the program after their box.
 */
#include "TagFixApp.h"

#include "StartArguments.h"
#include "TagFixDlg.h"
#include "platform/Messages.h"
#include "platform/System.h"

CTagFixApp theApp;

BOOL CTagFixApp::InitInstance() {
    // Comes before ReadStartArguments, which already fetches its texts through Tr.
    InitMessages();
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
    ::InitCommonControlsEx(&controls);
    CWinApp::InitInstance();
    // A program without a console answers /? and --version in a box.
    const StartRequest request = ReadStartArguments(ProgramArguments(0, nullptr));
    const std::wstring message = WidenUtf8(request.message.str());
    switch (request.kind) {
        case StartRequest::Kind::Usage:
        case StartRequest::Kind::Version:
            ::MessageBoxW(nullptr, message.c_str(), WidenUtf8(Tr(kStartBoxCaption)).c_str(), MB_OK | MB_ICONINFORMATION);
            return FALSE;
        case StartRequest::Kind::Error:
            // Said, then the window opens as without an argument.
            ::MessageBoxW(nullptr, message.c_str(), WidenUtf8(Tr(kCaptionError)).c_str(), MB_OK | MB_ICONEXCLAMATION);
            break;
        case StartRequest::Kind::Window:
            break;
    }
    CTagFixDlg dlg;
    // Empty after an error or without an argument; OnInitDialog then takes the remembered folder.
    dlg.m_strStartFolder = request.folder;
    m_pMainWnd = &dlg;
    dlg.DoModal();
    // dlg is a local, so the pointer to it is cleared before it is destroyed.
    m_pMainWnd = nullptr;
    return FALSE;
}
