/*
 * Adapts the resource module to Qt: one process-wide module handle, strings with a fallback text,
 * icons, bitmaps and cursors redrawn from the SVG that platform::PictureOf recovers from each
 * handle, menus and accelerators turned into actions and key sequences, and dialog templates
 * loaded as Designer forms. Load must come before every lookup, since each reads the stored
 * handle. InitStrings must come before Text, because a missing string returns the fallback that
 * InitStrings stores.
 */
#include "ui/DesktopResources.h"

#include <algorithm>

#include <QApplication>
#include <QBuffer>
#include <QLayout>
#include <QPainter>
#include <QSvgRenderer>
#include <QUiLoader>

#include "platform/win/modules.h"

namespace DesktopResources {

bool Module::Load() {
    module_ = LoadLibraryW(u"FendrelRes.dll");
    return module_ != nullptr;
}

bool Module::InitStrings(UINT fallbackId) {
    std::u16string buffer(256, u'\0');
    for (;;) {
        const int copied = LoadStringW(module_, fallbackId, buffer.data(), static_cast<int>(buffer.size()));
        if (copied <= 0) return false;
        // LoadStringW's count leaves out the terminator. A 300-character string gives 255 in a 256
        // buffer, then 300 in 384, and that count is kept.
        if (static_cast<std::size_t>(copied) < buffer.size() - 1) {
            fallback_.assign(buffer.data(), static_cast<std::size_t>(copied));
            return true;
        }
        buffer.resize(buffer.size() + 128);  // it filled the buffer: it may have been cut
    }
}

void Module::Free() {
    if (module_ != nullptr) FreeLibrary(module_);
    module_ = nullptr;
}

std::u16string Module::Text(UINT id) const {
    // This first call serves as the length query. Zero or less means the string is missing, and
    // the fallback text stands in.
    const int length = LoadStringW(module_, id, nullptr, 0);
    if (length <= 0) return fallback_;
    // One more character for the terminator. The text is then cut to the copied count, or to empty
    // if that read fails.
    std::u16string text(static_cast<std::size_t>(length) + 1, u'\0');
    const int copied = LoadStringW(module_, id, text.data(), static_cast<int>(text.size()));
    text.resize(static_cast<std::size_t>(std::max(copied, 0)));
    return text;
}

Module& Resources() {
    static Module module;
    return module;
}

QPixmap Render(const std::string_view svg, QSize size) {
    QSvgRenderer renderer(QByteArray(svg.data(), static_cast<qsizetype>(svg.size())));
    if (!renderer.isValid() || size.isEmpty()) return {};
    const qreal scale = qApp != nullptr ? qApp->devicePixelRatio() : 1.0;
    // The pixmap holds size times the device pixel ratio in pixels but reports size in
    // device-independent units: at ratio 2, a 16×16 request draws 32×32 pixels. Without an
    // application object the ratio is 1.
    QPixmap pixmap(size * scale);
    pixmap.setDevicePixelRatio(scale);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    return pixmap;
}

QIcon Icon(HMODULE module, WORD id) {
    const HICON handle = LoadIconW(module, MAKEINTRESOURCEW(id));
    platform::Picture picture;
    QIcon icon;
    if (handle != nullptr && platform::PictureOf(handle, picture)) {
        // Seven square sizes from 16 to 256 let QIcon pick the nearest for each use.
        for (int side : {16, 24, 32, 48, 64, 128, 256}) icon.addPixmap(Render(picture.svg, QSize(side, side)));
    }
    if (handle != nullptr) DestroyIcon(handle);
    return icon;
}

QPixmap Bitmap(HMODULE module, WORD id, QSize size) {
    const HBITMAP handle = LoadBitmapW(module, MAKEINTRESOURCEW(id));
    platform::Picture picture;
    QPixmap pixmap;
    if (handle != nullptr && platform::PictureOf(handle, picture)) pixmap = Render(picture.svg, size);
    if (handle != nullptr) DeleteObject(handle);
    return pixmap;
}

QCursor Cursor(HMODULE module, WORD id) {
    const HCURSOR handle = LoadCursorW(module, MAKEINTRESOURCEW(id));
    platform::Picture picture;
    // The arrow stands for a missing resource or picture and for IDC_ARROW. Any other recovered
    // cursor is drawn at 32×32 with its own hotspot.
    QCursor cursor(Qt::ArrowCursor);
    if (handle != nullptr && platform::PictureOf(handle, picture)) {
        switch (picture.systemCursor) {
            case IDC_WAIT:
                cursor = QCursor(Qt::WaitCursor);
                break;
            case IDC_HAND:
                cursor = QCursor(Qt::PointingHandCursor);
                break;
            case IDC_ARROW:
                break;
            default:
                cursor = QCursor(Render(picture.svg, QSize(32, 32)), picture.hotspotX, picture.hotspotY);
        }
    }
    if (handle != nullptr) DestroyIcon(handle);
    return cursor;
}

namespace {
// "&Search...\tCtrl+F": the item's text and the shortcut shown beside it.
void SplitMenuText(const std::u16string& text, QString& label, QString& shortcut) {
    // Only the first tab splits: Open, a tab, then Ctrl+O gives label Open and shortcut Ctrl+O.
    // The & mnemonic marker stays in the label, as Qt reads it the same way.
    const QString whole = QString::fromStdU16String(text);
    const qsizetype tab = whole.indexOf(u'\t');
    label = tab < 0 ? whole : whole.left(tab);
    shortcut = tab < 0 ? QString() : whole.mid(tab + 1);
}
}  // namespace

void FillMenu(QMenu* menu, HMENU source, CommandActions& actions) {
    // Recursive: each popup is filled from its own menu into the same map, so commands at any
    // depth are found by number. A number seen twice keeps the last action.
    for (const platform::MenuItem& item : platform::MenuItems(source)) {
        if ((item.flags & MF_SEPARATOR) != 0) {
            menu->addSeparator();
            continue;
        }
        QString label, shortcut;
        SplitMenuText(item.text, label, shortcut);
        if ((item.flags & MF_POPUP) != 0) {
            FillMenu(menu->addMenu(label), item.submenu, actions);
            continue;
        }
        QAction* action = menu->addAction(label);
        action->setData(item.command);
        if (!shortcut.isEmpty()) action->setShortcut(QKeySequence(shortcut, QKeySequence::PortableText));
        // The window's accelerators act; the text beside the item only says which key it is.
        action->setShortcutContext(Qt::WidgetShortcut);
        action->setEnabled((item.flags & MF_GRAYED) == 0);
        if ((item.flags & MF_CHECKED) != 0) {
            action->setCheckable(true);
            action->setChecked(true);
        }
        actions[item.command] = action;
    }
}

void FillMenuBar(QMenuBar* bar, HMENU source, CommandActions& actions) {
    for (const platform::MenuItem& item : platform::MenuItems(source)) {
        QString label, shortcut;
        SplitMenuText(item.text, label, shortcut);
        // Top-level separators are dropped, and top-level commands get no shortcut, grayed state
        // or check mark.
        if ((item.flags & MF_POPUP) != 0) {
            FillMenu(bar->addMenu(label), item.submenu, actions);
        } else if ((item.flags & MF_SEPARATOR) == 0) {
            QAction* action = bar->addAction(label);
            action->setData(item.command);
            actions[item.command] = action;
        }
    }
}

QMessageBox::Icon MessageBoxIcon(UINT type) {
    // Masking with 0xF0 keeps the bits compared with the MB_ICON values, so other bits in the same
    // type do not change the icon.
    switch (type & 0xF0) {
        case MB_ICONHAND: return QMessageBox::Critical;
        case MB_ICONQUESTION: return QMessageBox::Question;
        case MB_ICONEXCLAMATION: return QMessageBox::Warning;
        case MB_ICONINFORMATION: return QMessageBox::Information;
        default: return QMessageBox::NoIcon;
    }
}

UINT CommandOf(const QAction* action) { return action != nullptr ? action->data().toUInt() : 0; }

QKeySequence KeySequenceOf(const ACCEL& accel) {
    int key = 0;
    // Letters, digits and the range 0x70 to 0x7B map by offset onto contiguous Qt keys, so 'C'
    // gives Qt::Key_A + 2. A key in no case gives an empty sequence.
    if (accel.key >= 'A' && accel.key <= 'Z') {
        key = Qt::Key_A + (accel.key - 'A');
    } else if (accel.key >= '0' && accel.key <= '9') {
        key = Qt::Key_0 + (accel.key - '0');
    } else if (accel.key >= 0x70 && accel.key <= 0x7B) {
        key = Qt::Key_F1 + (accel.key - 0x70);
    } else {
        switch (accel.key) {
            case VK_TAB: key = Qt::Key_Tab; break;
            case VK_RETURN: key = Qt::Key_Return; break;
            case VK_ESCAPE: key = Qt::Key_Escape; break;
            case VK_SPACE: key = Qt::Key_Space; break;
            case VK_END: key = Qt::Key_End; break;
            case VK_HOME: key = Qt::Key_Home; break;
            case VK_DELETE: key = Qt::Key_Delete; break;
            case 0x2D: key = Qt::Key_Insert; break;
            case 0x21: key = Qt::Key_PageUp; break;
            case 0x22: key = Qt::Key_PageDown; break;
            case 0x08: key = Qt::Key_Backspace; break;
            default: return {};
        }
    }
    int modifiers = 0;
    if ((accel.fVirt & FCONTROL) != 0) modifiers |= Qt::ControlModifier;
    if ((accel.fVirt & FSHIFT) != 0) modifiers |= Qt::ShiftModifier;
    if ((accel.fVirt & FALT) != 0) modifiers |= Qt::AltModifier;
    // Modifiers are OR'd into the key code: Ctrl+Shift+S is Qt::Key_S | ControlModifier |
    // ShiftModifier.
    return QKeySequence(key | modifiers);
}

QDialog* LoadDialog(WORD id, QWidget* parent) {
    QWidget* form = LoadTemplate(Resources().handle(), id, parent);
    auto* dialog = qobject_cast<QDialog*>(form);
    if (dialog == nullptr) delete form;
    return dialog;
}

QWidget* LoadTemplate(HMODULE module, WORD id, QWidget* parent) {
    const HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(RT_DIALOG));
    if (resource == nullptr) return nullptr;
    QByteArray text(static_cast<const char*>(LockResource(module, resource)), static_cast<qsizetype>(SizeofResource(module, resource)));
    QBuffer buffer(&text);
    buffer.open(QIODevice::ReadOnly);
    QUiLoader loader;
    QWidget* form = loader.load(&buffer, parent);
    // A template's own least width would otherwise win over its layout's (Qt lets an explicit
    // least size through): squeezed, its controls were drawn over each other. Its least height,
    // unless it sets one, stays the layout's to keep as the form's contents change.
    if (form != nullptr && form->layout() != nullptr && form->minimumWidth() > 0) {
        form->setMinimumWidth(std::max(form->minimumWidth(), form->layout()->totalMinimumSize().width()));
    }
    return form;
}

// A window's least height ignores text that wraps: squeezed, the text and what follows it were cut.
void KeepWhole(QWidget* form) {
    QLayout* layout = form->layout();
    if (layout == nullptr) return;
    layout->activate();
    QSize least = form->minimumSize().expandedTo(layout->totalMinimumSize());
    // At the least width, wrapped labels need more lines, so the height-for-width answer may
    // exceed the plain minimum height; the larger one is kept.
    if (layout->hasHeightForWidth()) least.setHeight(std::max(least.height(), layout->totalHeightForWidth(least.width())));
    form->setMinimumSize(least);
}

}  // namespace DesktopResources
