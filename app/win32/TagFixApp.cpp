#include "TagFixApp.h"

#include "TagFixDlg.h"
#include "platform/Messages.h"

CTagFixApp theApp;

BOOL CTagFixApp::InitInstance() {
    InitMessages();
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
    ::InitCommonControlsEx(&controls);
    CWinApp::InitInstance();
    CTagFixDlg dlg;
    m_pMainWnd = &dlg;
    dlg.DoModal();
    m_pMainWnd = nullptr;
    return FALSE;
}
