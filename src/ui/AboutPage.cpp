#include "ui/AboutPage.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPushButton>
#include <QStyleOptionFocusRect>
#include <cstdio>

#include "platform/win/handles.h"
#include "platform/host/process.h"
#include "platform/host/system.h"
#include "platform/win/wstring.h"
#include "ui/DesktopResources.h"

namespace AboutPage {
namespace {

struct Link {
    int control;
    UINT text;
    UINT address;
};
constexpr Link kLinks[] = {{1250, 527, 529}, {1251, 528, 530}, {1252, 532, 533}};

// The program's version as the query gives it: major and minor of the most significant part,
// the build number from the least significant one ("0.1.0" gives 0, 1 and 0).
void VersionNumbers(int& major, int& minor, int& build) {
    major = minor = build = 0;
    std::sscanf(KESTREX_VERSION, "%d.%d.%d", &major, &minor, &build);
}

}  // namespace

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

QDialog* Create(WORD id, QWidget* parent) {
    auto& resources = DesktopResources::Resources();
    auto* dialog = DesktopResources::LoadDialog(id, parent);
    if (dialog == nullptr) return nullptr;
    for (const Link& link : kLinks) {
        QWidget* placeholder = DesktopResources::Control<QWidget>(dialog, link.control);
        if (placeholder == nullptr || placeholder->parentWidget() == nullptr) continue;
        auto* live = new LinkLabel(resources.String(link.text).left(100), resources.Text(link.address), placeholder->parentWidget());
        live->setObjectName(placeholder->objectName());
        placeholder->setObjectName(QString());
        if (QLayout* layout = placeholder->parentWidget()->layout(); layout != nullptr && layout->replaceWidget(placeholder, live) != nullptr) {
            delete placeholder;
        } else {
            live->setGeometry(placeholder->geometry());
            placeholder->hide();
        }
    }
    if (auto* version = DesktopResources::Control<QLabel>(dialog, 1260)) {
        version->setText(version->text().isEmpty() ? QStringLiteral(KESTREX_VERSION)
                                                   : version->text().replace(QStringLiteral("%s"), QStringLiteral(KESTREX_VERSION)));
    }
    for (int button : {1, 2}) {  // OK and Cancel end the page
        if (auto* b = DesktopResources::Control<QPushButton>(dialog, button)) {
            QObject::connect(b, &QPushButton::clicked, dialog, button == 1 ? &QDialog::accept : &QDialog::reject);
        }
    }
    return dialog;
}

}  // namespace AboutPage

LinkLabel::LinkLabel(const QString& text, std::u16string address, QWidget* parent)
    : QWidget(parent), text_(text), address_(std::move(address)) {
    setFocusPolicy(Qt::StrongFocus);
    // Windows versions 5 and later show the hand over a link, older ones resource cursor 106.
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    const bool hand = !GetVersionExW(&version) || version.dwMajorVersion >= 5;
    setCursor(hand ? QCursor(Qt::PointingHandCursor) : DesktopResources::Cursor(DesktopResources::Resources().handle(), 106));
    setAccessibleName(text_);
}

QSize LinkLabel::sizeHint() const {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text_) + 4, metrics.height() + 2};
}

void LinkLabel::Open() { AboutPage::OpenLink(address_); }

void LinkLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QFont underlined = font();
    underlined.setUnderline(true);
    painter.setFont(underlined);
    painter.setPen(QColor(0, 0, 255));
    painter.drawText(QRect(QPoint(0, 0), sizeHint()), Qt::AlignLeft | Qt::AlignTop, text_);
    if (hasFocus()) {
        QStyleOptionFocusRect option;
        option.initFrom(this);
        option.rect = QRect(QPoint(0, 0), sizeHint());
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
    }
}

void LinkLabel::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) Open();
}

void LinkLabel::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        Open();
        return;
    }
    QWidget::keyPressEvent(event);
}

void LinkLabel::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    update();
}

void LinkLabel::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}
