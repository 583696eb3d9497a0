// The Recovery Bin view's find dialog (kDlgFindInBin): a tab control with the name, date and
// owner pages, and Find, Stop and Close (kCtlFind, kCtlFindStop, kCtlFindClose). Finds go to the Recovery Bin
// service, which is not part of this program: a find that is sent stays running until Stop.
#pragma once

#include <QComboBox>
#include <QPushButton>
#include <QTabWidget>
#include <QWidget>
#include <array>

class MainWindow;

class FindDialog : public QWidget {
    Q_OBJECT
public:
    // The dialog placed over the results list; nullptr when its template is missing.
    static FindDialog* Create(MainWindow* window, QWidget* parent);
    ~FindDialog() override;

    QPushButton* Button(int control) const;
    QTabWidget* Tabs() const { return tabs_; }
    template <typename T>
    T* PageControl(int control) const;
    bool Running() const { return running_; }

    // Find: the criteria read, a folder filter resolved, the request sent; false when nothing
    // went out.
    bool Find();
    void Stop();
    // The date and owner pages' enabling rules, from their check boxes and options.
    void ApplyRules();

signals:
    void closed();

private:
    FindDialog(MainWindow* window, QWidget* form, QWidget* parent);
    void SetRunning(bool running);

    MainWindow* window_;
    QWidget* form_;
    QTabWidget* tabs_ = nullptr;
    std::array<QWidget*, 3> pages_{};
    bool running_ = false;
};

template <typename T>
T* FindDialog::PageControl(int control) const {
    for (QWidget* page : pages_) {
        if (page == nullptr) continue;
        if (T* found = page->findChild<T*>(QStringLiteral("c%1").arg(control))) return found;
    }
    return nullptr;
}
