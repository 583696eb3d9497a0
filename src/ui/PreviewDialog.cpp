/*
 * Previews one found file. Create copies the file's record, builds the dialog and runs ReadLook
 * then Prepare on a pooled thread. Prepare works out the kind from the bytes and makes the
 * picture, text or hex there, off the interface thread. When the watcher finishes, Show puts that
 * result on one page of a stacked widget (message, picture, text, hex, in that order) and fills
 * the note below. Until then the message page says the file is being read. reading_ starts true
 * and only Show clears it.
 */
#include "ui/PreviewDialog.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFutureWatcher>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <span>
#include <utility>

#include "frontend/ResultRows.h"
#include "resources/FendrelRes/ResourceIds.h"
#include "ui/DesktopResources.h"

namespace {

// A picture drawn as large as the view lets it, keeping its shape, never larger than it is.
class FitPicture : public QWidget {
public:
    explicit FitPicture(QWidget* parent) : QWidget(parent) { setMinimumSize(64, 64); }
    void SetPicture(const QImage& picture) {
        picture_ = picture;
        update();
    }

protected:
    // Only shrinks: an image wider or taller than the widget is scaled to fit with its aspect
    // ratio kept, and a smaller one keeps its size; either way it is centred. For example,
    // 1000×500 in a 400×400 widget is drawn at 400×200 from (0,100).
    void paintEvent(QPaintEvent*) override {
        if (picture_.isNull()) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        QSize size = picture_.size();
        if (size.width() > width() || size.height() > height()) size.scale(this->size(), Qt::KeepAspectRatio);
        const QRect target(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
        painter.drawImage(target, picture_);
    }

private:
    QImage picture_;
};

// Without wrapping, hex lines keep their columns and the view scrolls sideways instead.
QPlainTextEdit* ReadOnlyView(const QString& name, QWidget* parent) {
    auto* view = new QPlainTextEdit(parent);
    view->setObjectName(name);
    view->setReadOnly(true);
    view->setLineWrapMode(QPlainTextEdit::NoWrap);
    return view;
}

QString Formatted(UINT id, const QString& value) {
    return QString::fromStdU16String(
        DesktopResources::Formatted(DesktopResources::Resources().Text(id), value.toStdU16String().c_str()));
}

}  // namespace

PreviewDialog::Shown PreviewDialog::Prepare(FilePreview::Look look) {
    Shown shown;
    shown.look = std::move(look);
    // A failed read returns with kind left at Binary and no text; Show checks the status first and
    // uses neither.
    if (!shown.look.status.Read()) return shown;
    const std::span<const BYTE> bytes(shown.look.bytes);
    shown.kind = FilePreview::KindOf(bytes);
    if (shown.kind == FilePreview::Kind::Picture) {
        // A picture cut short or partly "*" may not draw: its bytes are then shown as hex.
        shown.picture = QImage::fromData(bytes.data(), static_cast<int>(bytes.size()));
        // Bytes that QImage cannot decode fall through as Binary to the hex branch below.
        if (!shown.picture.isNull()) return shown;
        shown.kind = FilePreview::Kind::Binary;
    }
    if (shown.kind == FilePreview::Kind::Text) {
        // Text is cut at kTextBytes (1 MiB) and hex at kHexBytes (256 KiB). shownBytes keeps the
        // cut for Show's note: 300 KiB of binary read shows 256 KiB as hex.
        shown.shownBytes = std::min(bytes.size(), kTextBytes);
        shown.text = QString::fromStdU16String(FilePreview::TextOf(bytes.first(shown.shownBytes)));
    } else {
        shown.shownBytes = std::min(bytes.size(), kHexBytes);
        shown.text = QString::fromStdString(FilePreview::HexLines(bytes.first(shown.shownBytes)));
    }
    return shown;
}

// All four pages are built up front. The message page is added first, so it shows until Show
// switches pages. Only the hex view gets the fixed-width font, so its columns line up.
PreviewDialog::PreviewDialog(const QString& name, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("filePreview"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(Formatted(ResourceIds::kStrPreviewTitle, name));
    auto* layout = new QVBoxLayout(this);
    views_ = new QStackedWidget(this);
    message_ = new QLabel(Formatted(ResourceIds::kStrPreviewReading, name), views_);
    message_->setObjectName(QStringLiteral("previewMessage"));
    message_->setAlignment(Qt::AlignCenter);
    message_->setWordWrap(true);
    auto* picture = new FitPicture(views_);
    picture->setObjectName(QStringLiteral("previewPicture"));
    text_ = ReadOnlyView(QStringLiteral("previewText"), views_);
    hex_ = ReadOnlyView(QStringLiteral("previewHex"), views_);
    hex_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // The order matters: Show reaches the picture page as index 1.
    for (QWidget* view : {static_cast<QWidget*>(message_), static_cast<QWidget*>(picture), static_cast<QWidget*>(text_),
                          static_cast<QWidget*>(hex_)}) {
        views_->addWidget(view);
    }
    layout->addWidget(views_, 1);
    note_ = new QLabel(this);
    note_->setObjectName(QStringLiteral("previewNote"));
    note_->setWordWrap(true);
    note_->hide();
    layout->addWidget(note_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    resize(640, 480);
}

PreviewDialog* PreviewDialog::Create(const FoundFiles& files, std::size_t index, Controller::Engine engine, QWidget* parent) {
    // An index out of range gives nullptr and builds no dialog.
    if (index >= files.Count()) return nullptr;
    FoundFiles one;
    one.Add(files.Header(index), files.FullName(index), files.State(index));
    const FendrelUiRecordHeader header = files.Header(index);
    const QString name = QString::fromStdU16String(std::u16string(ResultRows::SplitFullName(files.FullName(index), header).name));
    auto* dialog = new PreviewDialog(name, parent);
    // The watcher goes with the dialog: a dialog closed before the read ends never hears of it,
    // and the read, holding its own copy of the record, ends on its pooled thread.
    auto* watcher = new QFutureWatcher<Shown>(dialog);
    connect(watcher, &QFutureWatcherBase::finished, dialog, [dialog, watcher] { dialog->Show(watcher->result()); });
    // The one-entry copy is moved into the lambda and read at its index 0, so the read does not
    // use the caller's list.
    watcher->setFuture(QtConcurrent::run([one = std::move(one), engine] { return Prepare(FilePreview::ReadLook(one, 0, engine)); }));
    return dialog;
}

void PreviewDialog::Show(const Shown& shown) {
    reading_ = false;
    const FilePreview::Look& look = shown.look;
    // A failed read leaves the message page in place, with its text changed to busy or failed, and
    // shows no note.
    if (!look.status.Read()) {
        message_->setText(DesktopResources::Resources().String(look.status.busy ? ResourceIds::kStrPreviewBusy
                                                                                 : ResourceIds::kStrPreviewFailed));
        return;
    }
    QStringList notes;
    if (shown.kind == FilePreview::Kind::Picture) {
        picture_ = shown.picture;
        // The cast relies on index 1 being the FitPicture added in the constructor.
        static_cast<FitPicture*>(views_->widget(1))->SetPicture(picture_);
        views_->setCurrentIndex(1);
    } else {
        QPlainTextEdit* view = shown.kind == FilePreview::Kind::Text ? text_ : hex_;
        view->setPlainText(shown.text);
        views_->setCurrentWidget(view);
        // The part-shown note is for text and hex only: it appears when the view holds fewer bytes
        // than were read.
        if (shown.shownBytes < look.bytes.size()) {
            notes << Formatted(ResourceIds::kStrPreviewShownPart, QLocale::system().toString(static_cast<qulonglong>(shown.shownBytes)));
        }
    }
    const QLocale locale = QLocale::system();
    // The cut note gives the bytes read against the file's full size.
    if (look.Cut()) {
        notes << QString::fromStdU16String(DesktopResources::Formatted(
            DesktopResources::Resources().Text(ResourceIds::kStrPreviewCut),
            locale.toString(static_cast<qulonglong>(look.bytes.size())).toStdU16String().c_str(),
            locale.toString(static_cast<qulonglong>(look.size)).toStdU16String().c_str()));
    }
    if (look.status.Filled()) notes << DesktopResources::Resources().String(ResourceIds::kStrPreviewFilled);
    note_->setText(notes.join(u'\n'));
    note_->setVisible(!notes.isEmpty());
}

QWidget* PreviewDialog::ShownView() const { return views_->currentWidget(); }

QString PreviewDialog::ShownText() const {
    const QWidget* view = views_->currentWidget();
    // Empty while the picture or message page is shown.
    return view == text_ ? text_->toPlainText() : view == hex_ ? hex_->toPlainText() : QString();
}

QString PreviewDialog::Note() const { return note_->isHidden() ? QString() : note_->text(); }
