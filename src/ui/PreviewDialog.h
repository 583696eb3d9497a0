// The preview of a found file (File > Preview, Ctrl+P, the list's context menu): its first
// bytes read through its engine on a pooled thread while the dialog says it is reading, then a
// picture scaled to fit, a text in its encoding, or anything else as hex, with a line below that
// says when the file was cut at the look's limit and when parts of it are "*" because their
// clusters are taken now. Nothing is written to disk. Esc or Close ends the dialog at any time;
// a read still running then ends on its own and its result is dropped.
#pragma once

#include <QDialog>
#include <QImage>
#include <QString>
#include <cstddef>

#include "engine/common/Controller.h"
#include "frontend/FilePreview.h"
#include "frontend/FoundFiles.h"

class QLabel;
class QPlainTextEdit;
class QStackedWidget;

class PreviewDialog : public QDialog {
    Q_OBJECT
public:
    // What the view shows of the bytes read; made on the reading thread, since a text or the hex
    // of megabytes takes a while to make.
    struct Shown {
        FilePreview::Look look;
        FilePreview::Kind kind = FilePreview::Kind::Binary;
        QImage picture;         // for a picture whose bytes Qt can draw
        QString text;           // a text's characters, or the hex lines of the rest
        std::size_t shownBytes = 0;  // of the bytes read, those the text or hex holds
    };
    // Longest text and hex the view is given: a text view of megabytes of lines would keep the
    // window busy for seconds.
    static constexpr std::size_t kTextBytes = 1u << 20, kHexBytes = 256u << 10;
    static Shown Prepare(FilePreview::Look look);

    // Starts reading file `index` of `files` (found by a search of `engine`'s volume) and
    // returns the dialog, deleted when closed; not shown yet. The file's record is copied: the
    // list may be emptied while the read runs.
    static PreviewDialog* Create(const FoundFiles& files, std::size_t index, Controller::Engine engine, QWidget* parent);

    bool Reading() const { return reading_; }
    // The view now on show: "previewPicture", "previewText", "previewHex" or "previewMessage".
    QWidget* ShownView() const;
    const QImage& Picture() const { return picture_; }
    QString ShownText() const;
    QString Note() const;

private:
    PreviewDialog(const QString& name, QWidget* parent);
    void Show(const Shown& shown);

    bool reading_ = true;
    QImage picture_;
    QStackedWidget* views_ = nullptr;
    QLabel* message_ = nullptr;
    QLabel* pictureView_ = nullptr;
    QPlainTextEdit* text_ = nullptr;
    QPlainTextEdit* hex_ = nullptr;
    QLabel* note_ = nullptr;
};
