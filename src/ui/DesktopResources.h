// The desktop program's side of the resource module: strings with the fallback text, pictures
// drawn from their SVG, menus built as QMenus whose actions carry their command numbers,
// accelerators as key sequences, and dialog templates (Qt Designer forms) whose controls are
// found by their numbers.
#pragma once

#include <QCursor>
#include <QDialog>
#include <QIcon>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPixmap>
#include <QString>
#include <QWidget>
#include <map>
#include <string>

#include "platform/win/resources.h"
#include "platform/win/wstring.h"
#include "resources/FendrelRes/ResourceIds.h"

namespace DesktopResources {

// The resource module and its string loader.
class Module {
public:
    // Loads "FendrelRes.dll" by name; false when it cannot be had.
    bool Load();
    // Loads the fallback text (kStrTextMissing) that stands in for any string that cannot be loaded,
    // into a buffer that starts at 256 characters and grows by 128 while the text fills it.
    bool InitStrings(UINT fallbackId = ResourceIds::kStrTextMissing);
    void Free();
    HMODULE handle() const { return module_; }
    std::u16string Text(UINT id) const;
    QString String(UINT id) const { return QString::fromStdU16String(Text(id)); }

private:
    HMODULE module_ = nullptr;
    std::u16string fallback_;
};

// The process's one module.
Module& Resources();

// An SVG picture drawn at `size` (device-independent pixels); a null pixmap when it cannot be.
QPixmap Render(const std::string_view svg, QSize size);
QIcon Icon(HMODULE module, WORD id);
QPixmap Bitmap(HMODULE module, WORD id, QSize size);
// A resource cursor, or the system cursor a number names (IDC_ARROW, IDC_WAIT, IDC_HAND).
QCursor Cursor(HMODULE module, WORD id);

// Menus: each QAction carries its command number as data. `actions` receives the command
// actions, by number.
using CommandActions = std::map<UINT, QAction*>;
void FillMenu(QMenu* menu, HMENU source, CommandActions& actions);
void FillMenuBar(QMenuBar* bar, HMENU source, CommandActions& actions);
UINT CommandOf(const QAction* action);

QKeySequence KeySequenceOf(const ACCEL& accel);

// A text formatted as wsprintfW formats it (a resource string with its fields filled in).
template <typename... Values>
std::u16string Formatted(const std::u16string& format, Values... values) {
    WCHAR text[1100];
    FormatW(text, 1100, format.c_str(), values...);
    return text;
}

// The message box icon for the type bits of a box request (MB_ICONHAND, ...).
QMessageBox::Icon MessageBoxIcon(UINT type);

// A dialog template: the form of that number, made a child of `parent`; nullptr when missing.
// Its least width is at least what its layout needs.
QWidget* LoadTemplate(HMODULE module, WORD id, QWidget* parent);
// Fixes `form`'s least size at what its layout needs now to show every control whole, wrapped
// text included (at the least width), the template's own least size as a floor. For a form whose
// contents no longer change (an about page): the least size no longer follows the layout.
void KeepWhole(QWidget* form);
// A dialog template of the resource module as a dialog; nullptr (and nothing left over) when it
// is missing or not a dialog.
QDialog* LoadDialog(WORD id, QWidget* parent);

// The control with number `number` of a form ("c1102").
template <typename T>
T* Control(const QObject* form, int number) {
    return form != nullptr ? form->findChild<T*>(QStringLiteral("c%1").arg(number)) : nullptr;
}

}  // namespace DesktopResources
