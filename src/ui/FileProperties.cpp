/*
 * Turns one found file's record header and full name into labelled, translated text fields and
 * lays them out in a read-only form dialog. Fields does all the conversion. Create only arranges
 * the fields it returns and takes the first field's value as the window title, so the name must
 * stay first.
 */
#include "ui/FileProperties.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLocale>
#include <QVBoxLayout>

#include "frontend/FileStates.h"
#include "frontend/ResultRows.h"
#include "frontend/ShownText.h"
#include "ui/StateIcons.h"

namespace FileProperties {

namespace {

QString Tr(const char* text) { return QCoreApplication::translate("FileProperties", text); }

QString Shown(std::u16string_view text) { return QString::fromStdU16String(ShownText::Escape(text)); }

// Fat and any value not matched fall through to FAT.
QString FileSystemName(Controller::Engine engine) {
    switch (engine) {
        case Controller::Engine::Ntfs: return QStringLiteral("NTFS");
        case Controller::Engine::ExFat: return QStringLiteral("exFAT");
        case Controller::Engine::Fat: break;
    }
    return QStringLiteral("FAT");
}

}  // namespace

std::vector<Field> Fields(const FoundFiles& files, std::size_t file, Controller::Engine engine) {
    const FendrelUiRecordHeader header = files.Header(file);
    const ResultRows::NameParts parts = ResultRows::SplitFullName(files.FullName(file), header);
    const QLocale locale = QLocale::system();
    // FileTime packs both halves in one 64-bit value: 0x0000000500000003 gives low 3 and high 5.
    const FILETIME time{static_cast<DWORD>(header.FileTime), static_cast<DWORD>(header.FileTime >> 32)};
    QString calendar = QString::fromStdString(ResultRows::CalendarText(time));
    // Every 'T' in the calendar text becomes a space.
    calendar.replace(u'T', u' ');
    // The ID as kestrex-cli lists it and its recover --id takes it: a FAT or exFAT file is named by both keys.
    QString id = QString::number(header.RecordId1);
    // With two keys the ID reads first:second, as 12:7; with RECORD_ID_NONE as the second key,
    // only 12 is shown.
    if (header.RecordId2 != RECORD_ID_NONE) id += u':' + QString::number(header.RecordId2);
    // The size appears twice: exact, grouped by the system locale, and in SizeText's short form.
    const QString kb = QString::fromStdU16String(ResultRows::SizeText(header.DataSize));
    return {
        {Tr("Name:"), Shown(parts.name)},
        {Tr("Folder:"), Shown(ResultRows::FolderText(parts))},
        {Tr("Folder known:"), parts.folderKnown ? Tr("Yes") : Tr("No")},
        {Tr("Size:"), Tr("%1 bytes (%2)").arg(locale.toString(static_cast<qulonglong>(header.DataSize)), kb)},
        {Tr("Modified:"), calendar},
        {Tr("State:"), StateIcons::Meaning(files.State(file))},
        {Tr("File system:"), FileSystemName(engine)},
        {Tr("ID:"), id},
    };
}

QDialog* Create(const FoundFiles& files, std::size_t file, Controller::Engine engine, QWidget* parent) {
    auto* dialog = new QDialog(parent);
    // The dialog frees itself on close, so a caller can show it without keeping the pointer.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("fileProperties"));
    const std::vector<Field> fields = Fields(files, file, engine);
    dialog->setWindowTitle(Tr("Properties of %1").arg(fields.front().value));
    auto* layout = new QVBoxLayout(dialog);
    auto* form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignLeft);
    for (const Field& field : fields) {
        auto* value = new QLabel(field.value, dialog);
        // Copied from as much as read: the whole path, the exact size, the ID.
        value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        // Plain text keeps names containing < or & from being read as markup.
        value->setTextFormat(Qt::PlainText);
        value->setWordWrap(true);
        value->setMinimumWidth(320);
        form->addRow(field.label, value);
    }
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    // A Close-only box emits rejected, so reject closes the dialog.
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    return dialog;
}

}  // namespace FileProperties
