// The application object of the Windows program: InitInstance shows the main
// dialog modally and returns FALSE when it closes, so that the program ends
// without a message loop of its own.
#pragma once

#include "Afx.h"

class CTagFixApp : public CWinApp {
public:
    BOOL InitInstance() override;
};

extern CTagFixApp theApp;
