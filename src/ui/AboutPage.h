// The about pages: modal dialogs whose three link controls (home page, support, updates) open
// the project's own pages through the web-link launcher, started as "Connect.exe" with the address
// and the product's query in one quoted argument. The project has no web site: its pages are the
// help file shipped with the program.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QWidget>
#include <string>

#include "platform/win/wintypes.h"
#include "resources/FendrelRes/ResourceIds.h"

namespace AboutPage {

// The pages of commands kCmdAboutKestrex to kCmdTips, in that order.
inline constexpr WORD kTemplates[] = {ResourceIds::kDlgAboutKestrex,   ResourceIds::kDlgAboutNtfs,       ResourceIds::kDlgAboutFat,
                                      ResourceIds::kDlgAboutBin,       ResourceIds::kDlgAboutSearching, ResourceIds::kDlgAboutRecovering,
                                      ResourceIds::kDlgTips};

// The help file shipped with the program: the README installed with it
// (<prefix>/share/doc/kestrex/README.md beside <prefix>/bin), else the one of the source tree it
// was built from; empty when neither is there.
QString HelpFile();
// Where the three links lead: the help file as a file:// address; empty without one.
std::u16string LinkAddress();

// The launcher's command line for a link: Connect.exe "ADDRESS?RId=770&PC=3&...".
std::u16string LinkCommandLine(const std::u16string& address);
// Starts the launcher with that command line; a launcher that cannot be started is ignored.
void OpenLink(const std::u16string& address);

// A link: its text underlined in blue, the hand cursor over it; a click on it, or Enter or Space
// while it has the keyboard focus, opens `address` through OpenLink.
QLabel* MakeLink(const QString& text, const std::u16string& address, QWidget* parent);

// The page of template `id`, ready to run: its links made live, the version filled in;
// nullptr when the template is missing.
QDialog* Create(WORD id, QWidget* parent);

}  // namespace AboutPage
