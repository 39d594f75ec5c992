/*
 * Keeps the request flags in one function-local static, built on first use. Show and hide clear
 * each other, so the later of two requests in a pass is the one left standing.
 */
#include "windows/ShellRequests.h"

ShellRequests& TheShellRequests() {
    static ShellRequests requests;
    return requests;
}

void RequestQuit() {
    TheShellRequests().quit = true;
    TheShellRequests().closePending = true;
}

void RequestForcedQuit() {
    TheShellRequests().forceClose = true;
    RequestQuit();
}

void CancelQuitRequest() {
    TheShellRequests().quit = false;
    TheShellRequests().forceClose = false;
}

void RequestShowMainWindow() {
    TheShellRequests().show = true;
    TheShellRequests().hide = false;
}

void RequestHideMainWindow() {
    TheShellRequests().hide = true;
    TheShellRequests().show = false;
}
