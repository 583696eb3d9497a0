// connect: opens the web address given on its command line in the default browser. It shows no
// window of its own; its only output is an error box (and the same text on standard error).
// It always ends with code 0.
#include "connect/Launcher.h"
#include "platform/host/desktop.h"
#include "platform/host/process.h"

int main() {
    platform::SetMessageBoxPresenter(platform::DesktopMessageBoxPresenter());
    Launcher::OpenAddress(platform::CommandLineTail(GetCommandLineW()));
    return 0;
}
