#include "ui/AboutPage.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QUrl>
#include <cstdio>

#include "platform/win/handles.h"
#include "platform/host/process.h"
#include "platform/host/system.h"
#include "platform/win/wstring.h"
#include "ui/DesktopResources.h"

using namespace ResourceIds;

namespace AboutPage {
namespace {

struct Link {
    int control;
    UINT text;
};
constexpr Link kLinks[] = {{kCtlLinkHomePage, kStrLinkHomePage}, {kCtlLinkSupport, kStrLinkSupport}, {kCtlLinkUpdates, kStrLinkUpdates}};

// The program's version as the query gives it: major and minor of the most significant part,
// the build number from the least significant one ("0.1.0" gives 0, 1 and 0).
void VersionNumbers(int& major, int& minor, int& build) {
    major = minor = build = 0;
    std::sscanf(KESTREX_VERSION, "%d.%d.%d", &major, &minor, &build);
}

// A QLabel link whose keys act as a button's: Enter or Space opens it whenever it has the
// keyboard focus. QLabel alone answers Enter only once Tab has put the focus on the anchor
// itself, not when the label got the focus otherwise (the page opening on it, a click).
class LinkLabel : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        const int key = event->key();
        if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) && event->modifiers() == Qt::NoModifier) {
            emit linkActivated(QString());
            return;
        }
        QLabel::keyPressEvent(event);
    }
    // Tab leaves the link at once: a label would first step from its one anchor to an extra,
    // invisible stop of its own before the next control.
    bool focusNextPrevChild(bool next) override { return QWidget::focusNextPrevChild(next); }
};

}  // namespace

QString HelpFile() {
    const QString installed = QCoreApplication::applicationDirPath() + QStringLiteral("/../share/doc/kestrex/README.md");
    for (const QString& file : {installed, QStringLiteral(KESTREX_SOURCE_README)}) {
        if (QFileInfo(file).isFile()) return QFileInfo(file).canonicalFilePath();
    }
    return {};
}

std::u16string LinkAddress() {
    const QString file = HelpFile();
    return file.isEmpty() ? std::u16string() : QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded).toStdU16String();
}

std::u16string LinkCommandLine(const std::u16string& address) {
    int major = 0, minor = 0, build = 0;
    VersionNumbers(major, minor, build);
    WCHAR query[1024];
    const std::u16string limited = address.substr(0, 260);
    FormatW(query, 1024, u"%s?RId=%d&PC=%d&PE=%d&PT=%d&MajorVer=%d&MinorVer=%d&PBN=%d&PMBN=%d&LCID=%s&RID=%s", limited.c_str(),
            770, 3, 5, 1, major, minor, build, 0, u"0", u"0");
    return u"Connect.exe \"" + std::u16string(query) + u"\"";
}

void OpenLink(const std::u16string& address) {
    // The address travels as one quoted argument: one that holds a quote would break out of it.
    if (address.empty() || address.find(u'"') != std::u16string::npos) return;
    std::u16string line = LinkCommandLine(address);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWDEFAULT;
    PROCESS_INFORMATION process{};
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS, nullptr, nullptr, &startup, &process)) {
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
    }
}

QLabel* MakeLink(const QString& text, const std::u16string& address, QWidget* parent) {
    auto* link = new LinkLabel(parent);
    link->setTextFormat(Qt::RichText);
    // The address goes to the launcher as it is, from here, never through the anchor's text.
    link->setText(QStringLiteral("<a href=\"#\">%1</a>").arg(text.toHtmlEscaped()));
    link->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    link->setFocusPolicy(Qt::StrongFocus);
    link->setOpenExternalLinks(false);
    QPalette palette = link->palette();
    palette.setColor(QPalette::Link, QColor(0, 0, 255));
    link->setPalette(palette);
    // Windows versions 5 and later show the hand over a link, older ones the link cursor of the
    // resource module.
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    const bool hand = !GetVersionExW(&version) || version.dwMajorVersion >= 5;
    link->setCursor(hand ? QCursor(Qt::PointingHandCursor) : DesktopResources::Cursor(DesktopResources::Resources().handle(), kCursorLink));
    link->setAccessibleName(text);
    QObject::connect(link, &QLabel::linkActivated, link, [address] { OpenLink(address); });
    return link;
}

QDialog* Create(WORD id, QWidget* parent) {
    auto& resources = DesktopResources::Resources();
    auto* dialog = DesktopResources::LoadDialog(id, parent);
    if (dialog == nullptr) return nullptr;
    const std::u16string address = LinkAddress();
    for (const Link& link : kLinks) {
        QWidget* placeholder = DesktopResources::Control<QWidget>(dialog, link.control);
        if (placeholder == nullptr || placeholder->parentWidget() == nullptr) continue;
        // Without the help file the links would lead nowhere: they are not shown.
        if (address.empty()) {
            placeholder->hide();
            continue;
        }
        QLabel* live = MakeLink(resources.String(link.text).left(100), address, placeholder->parentWidget());
        live->setObjectName(placeholder->objectName());
        placeholder->setObjectName(QString());
        if (QLayout* layout = placeholder->parentWidget()->layout(); layout != nullptr && layout->replaceWidget(placeholder, live) != nullptr) {
            delete placeholder;
        } else {
            live->setGeometry(placeholder->geometry());
            placeholder->hide();
        }
    }
    if (auto* version = DesktopResources::Control<QLabel>(dialog, kCtlVersion)) {
        version->setText(version->text().isEmpty() ? QStringLiteral(KESTREX_VERSION)
                                                   : version->text().replace(QStringLiteral("%s"), QStringLiteral(KESTREX_VERSION)));
    }
    for (int button : {kCtlOk, kCtlCancel}) {  // OK and Cancel end the page
        if (auto* b = DesktopResources::Control<QPushButton>(dialog, button)) {
            QObject::connect(b, &QPushButton::clicked, dialog, button == kCtlOk ? &QDialog::accept : &QDialog::reject);
        }
    }
    DesktopResources::KeepWhole(dialog);  // the links and the version took their places
    return dialog;
}

}  // namespace AboutPage
