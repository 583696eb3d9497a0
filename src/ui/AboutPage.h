// The about pages: modal dialogs whose three link controls (1250, 1251, 1252) open their web
// address through the web-link launcher, started as "Connect.exe" with the address and the
// product's query in one quoted argument.
#pragma once

#include <QDialog>
#include <QWidget>
#include <string>

#include "platform/win/wintypes.h"

namespace AboutPage {

// The pages of commands 40048 to 40054, in that order.
inline constexpr WORD kTemplates[] = {989, 349, 340, 337, 350, 342, 346};

// The launcher's command line for a link: Connect.exe "ADDRESS?RId=770&PC=3&...".
std::u16string LinkCommandLine(const std::u16string& address);
// Starts the launcher with that command line; a launcher that cannot be started is ignored.
void OpenLink(const std::u16string& address);

// The page of template `id`, ready to run: its links made live, the version filled in;
// nullptr when the template is missing.
QDialog* Create(WORD id, QWidget* parent);

}  // namespace AboutPage

// A link: its text underlined in blue on a transparent background, a focus rectangle while it
// has the focus, the hand cursor over it; a click, Enter or Space opens its address.
class LinkLabel : public QWidget {
public:
    LinkLabel(const QString& text, std::u16string address, QWidget* parent);
    QSize sizeHint() const override;
    void Open();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    QString text_;
    std::u16string address_;
};
