/*
 * Builds the find pane from a loaded template: the outer form is made a child of this widget,
 * three page templates are loaded into its tab control, and controls are found by number across
 * the pages. The constructor sets start values, fills the editable combo boxes from saved recent
 * lists and wires the check boxes, radio button and tab changes to ApplyRules; the destructor
 * saves those lists back. SetRunning keeps the buttons, default button and focus in step with
 * running_.
 */
#include "ui/FindDialog.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "recoverybin/BinLocations.h"
#include "ui/DesktopResources.h"
#include "ui/MainWindow.h"
#include "ui/Settings.h"
#include "resources/FendrelRes/ResourceIds.h"

using namespace ResourceIds;

namespace {

// One combo box with a remembered history: its control number, the most characters it accepts, and
// the two names under which Settings keeps its count and entries.
struct RecentBox {
    int control;
    int limit;
    const char16_t* count;
    const char16_t* base;
};
constexpr RecentBox kRecentBoxes[] = {
    {kCtlFindName, 255, u"NumSearchString", u"SearchString"},
    {kCtlFindFolder, 255, u"NumSearchPath", u"SearchPath"},
    {kCtlFindOwner, 100, u"NumOwner", u"Owner"},
    {kCtlFindDeleter, 100, u"NumDeleter", u"Deleter"},
};

}  // namespace

FindDialog* FindDialog::Create(MainWindow* window, QWidget* parent) {
    // Loaded without a parent and adopted by the constructor, so a missing template returns before
    // any widget is made.
    QWidget* form = DesktopResources::LoadTemplate(DesktopResources::Resources().handle(), kDlgFindInBin, nullptr);
    if (form == nullptr) return nullptr;
    return new FindDialog(window, form, parent);
}

FindDialog::FindDialog(MainWindow* window, QWidget* form, QWidget* parent) : QWidget(parent), window_(window), form_(form) {
    auto& resources = DesktopResources::Resources();
    // Qt::Widget turns the parentless, hence top-level, form into a plain child that fills this
    // pane through the margin-free layout.
    form_->setParent(this, Qt::Widget);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(form_);
    // The pane lies over the results list, so it paints its own background instead of letting the
    // list show through.
    setAutoFillBackground(true);
    setMinimumWidth(350);
    tabs_ = form_->findChild<QTabWidget*>();
    const WORD pages[] = {kDlgFindNamePage, kDlgFindDatePage, kDlgFindOwnerPage};
    const UINT labels[] = {kStrTabNameAndLocation, kStrTabDate, kStrTabOwner};
    // Without a tab control no pages load, and every PageControl lookup returns null, so each step
    // below skips its control.
    for (std::size_t i = 0; i < 3 && tabs_ != nullptr; ++i) {
        pages_[i] = DesktopResources::LoadTemplate(resources.handle(), pages[i], tabs_);
        if (pages_[i] != nullptr) tabs_->addTab(pages_[i], resources.String(labels[i]));
    }
    // Start states.
    for (const RecentBox& r : kRecentBoxes) {
        if (auto* box = PageControl<QComboBox>(r.control)) {
            box->setEditable(true);
            box->setInsertPolicy(QComboBox::NoInsert);
            if (box->lineEdit() != nullptr) box->lineEdit()->setMaxLength(r.limit);
            ComboHistory list(box);
            Settings::LoadRecentList(list, Settings::kSearchLists, r.count, r.base, Settings::kMaxRecent);
        }
    }
    if (auto* subfolders = PageControl<QCheckBox>(kCtlFindSubfolders)) subfolders->setChecked(true);
    // Between yesterday and today: the older date first.
    const QDate today = QDate::currentDate();
    for (int picker : {kCtlFindFrom, kCtlFindTo}) {
        if (auto* date = PageControl<QDateEdit>(picker)) {
            date->setDateRange(QDate(1980, 1, 1), QDate(2099, 12, 30));
            date->setCalendarPopup(true);
            date->setDate(picker == kCtlFindFrom ? today.addDays(-1) : today);
        }
    }
    if (auto* spin = PageControl<QSpinBox>(kCtlFindDays)) {
        spin->setRange(1, 10000);
        spin->setValue(1);
    }
    if (auto* kind = PageControl<QComboBox>(kCtlFindDateKind)) {
        kind->clear();
        // Index 0, selected below, is the deleted date and index 1 the modified date.
        kind->addItems({resources.String(kStrDateDeleted), resources.String(kStrDateModified)});
        kind->setCurrentIndex(0);
    }
    if (auto* byDate = PageControl<QRadioButton>(kCtlFindBetween)) byDate->setChecked(true);
    for (int box : {kCtlFindByDate, kCtlFindByOwner, kCtlFindByDeleter}) {
        if (auto* check = PageControl<QCheckBox>(box)) connect(check, &QCheckBox::toggled, this, &FindDialog::ApplyRules);
    }
    if (auto* byDate = PageControl<QRadioButton>(kCtlFindBetween)) connect(byDate, &QRadioButton::toggled, this, &FindDialog::ApplyRules);
    if (tabs_ != nullptr) {
        connect(tabs_, &QTabWidget::currentChanged, this, [this] {
            ApplyRules();
            if (QWidget* page = tabs_->currentWidget()) page->setFocus();
        });
    }
    // "Choose in tree" gives the focus back to the volume tree.
    if (auto* tree = PageControl<QPushButton>(kCtlFindToTree)) {
        connect(tree, &QPushButton::clicked, this, [this, tree] {
            // Find becomes the default again, and this button stays disabled until SetRunning
            // enables it.
            if (QPushButton* find = Button(kCtlFind)) find->setDefault(true);
            tree->setEnabled(false);
            window_->Tree()->setFocus();
        });
    }
    if (QPushButton* find = Button(kCtlFind)) {
        find->setDefault(true);
        connect(find, &QPushButton::clicked, this, [this] { Find(); });
    }
    if (QPushButton* stop = Button(kCtlFindStop)) {
        stop->setEnabled(false);
        connect(stop, &QPushButton::clicked, this, &FindDialog::Stop);
    }
    if (QPushButton* close = Button(kCtlFindClose)) connect(close, &QPushButton::clicked, this, [this] { emit closed(); });
    // Run once so the enabled states match the start values before any signal fires.
    ApplyRules();
}

FindDialog::~FindDialog() {
    // Saved in the destructor body, while the pages, children of this widget, still exist.
    for (const RecentBox& r : kRecentBoxes) {
        if (auto* box = PageControl<QComboBox>(r.control)) {
            ComboHistory list(box);
            Settings::SaveRecentList(list, Settings::kSearchLists, r.count, r.base, Settings::kMaxRecent);
        }
    }
}

QPushButton* FindDialog::Button(int control) const { return DesktopResources::Control<QPushButton>(form_, control); }

// Example: with the date box checked and Between chosen, the from and to pickers are enabled and
// the days spin box is not. Unchecking the date box disables every date control whatever the
// option.
void FindDialog::ApplyRules() {
    const auto* byDate = PageControl<QCheckBox>(kCtlFindByDate);
    const bool dates = byDate != nullptr && byDate->isChecked();
    for (int control : {kCtlFindDateKind, kCtlFindInLast, kCtlFindBetween, kCtlFindAnd, kCtlFindDateKindLabel}) {
        if (auto* w = PageControl<QWidget>(control)) w->setEnabled(dates);
    }
    const auto* between = PageControl<QRadioButton>(kCtlFindBetween);
    const bool range = between != nullptr && between->isChecked();
    for (int control : {kCtlFindFrom, kCtlFindTo}) {
        if (auto* w = PageControl<QWidget>(control)) w->setEnabled(dates && range);
    }
    for (int control : {kCtlFindDaysLabel, kCtlFindDays}) {
        if (auto* w = PageControl<QWidget>(control)) w->setEnabled(dates && !range);
    }
    const auto* owner = PageControl<QCheckBox>(kCtlFindByOwner);
    const auto* deleter = PageControl<QCheckBox>(kCtlFindByDeleter);
    if (auto* w = PageControl<QWidget>(kCtlFindOwner)) w->setEnabled(owner != nullptr && owner->isChecked());
    if (auto* w = PageControl<QWidget>(kCtlFindDeleter)) w->setEnabled(deleter != nullptr && deleter->isChecked());
}

bool FindDialog::Find() {
    // A second Find while running sends nothing.
    if (running_) return false;
    // The recent lists take the texts that go out.
    for (const RecentBox& r : kRecentBoxes) {
        auto* box = PageControl<QComboBox>(r.control);
        // Boxes that ApplyRules disabled are skipped, so switched-off criteria are not added to
        // their history.
        if (box == nullptr || !box->isEnabled()) continue;
        ComboHistory list(box);
        std::optional<std::u16string> text;
        Settings::TakeRecentEntry(list, text, Settings::kMaxRecent);
    }
    // A folder filter (anything but empty or "*") must lie on a volume the bin knows; the bin's
    // volume table is empty in this program, so such a find ends here with the warning box.
    const auto* folderBox = PageControl<QComboBox>(kCtlFindFolder);
    std::u16string folder = folderBox != nullptr ? folderBox->currentText().toStdU16String() : std::u16string();
    if (!folder.empty() && folder != u"*") {
        if (folder.back() != u'\\') folder += u'\\';
        const OrvAlloc::HeapHandle canonical = BinLocations::CanonicalLocation(nullptr, 0, folder.c_str());
        if (canonical == 0) return false;
        // The resolved location is only a check; its heap block is freed straight away.
        OrvAlloc::Heap().Free(canonical);
    }
    // Old results are cleared only after the filter check passes, so a rejected find leaves the
    // list as it was.
    window_->ClearResults();
    // The find was a request to the Recovery Bin service, whose answer ended it. This program
    // has no such service and the bin holds nothing: the find ends at once, having found nothing,
    // instead of waiting for an answer that never comes.
    SetRunning(false);
    window_->Status()->SetText(0, DesktopResources::Resources().String(kStrStateDone));
    return true;
}

void FindDialog::Stop() { SetRunning(false); }

// While running, only Stop is enabled, default and focused. Otherwise Find, Close and the tree
// button are enabled, and Close takes the default and the focus. Find loses the default either
// way, so Enter after a find presses Close.
void FindDialog::SetRunning(bool running) {
    running_ = running;
    if (auto* tree = PageControl<QPushButton>(kCtlFindToTree)) tree->setEnabled(!running);
    if (QPushButton* find = Button(kCtlFind)) {
        find->setEnabled(!running);
        find->setDefault(false);
    }
    if (QPushButton* close = Button(kCtlFindClose)) {
        close->setEnabled(!running);
        close->setDefault(!running);
    }
    if (QPushButton* stop = Button(kCtlFindStop)) {
        stop->setEnabled(running);
        stop->setDefault(running);
        if (running) {
            stop->setFocus();
        } else if (QPushButton* close = Button(kCtlFindClose)) {
            close->setFocus();
        }
    }
}
