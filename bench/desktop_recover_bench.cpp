// How the desktop program recovers many files: the window searches a volume, every row is
// selected and recovered through the recover dialog into DEST, while a timer on the interface
// thread measures how long the event loop was ever kept from running. Prints the time from the
// recover dialog's OK to the results dialog, the results' counts and the longest block of the
// loop.
//
//   bench_desktop_recover IMAGE DEST [--recreate-folders]   (QT_QPA_PLATFORM=offscreen without a display)
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <cstdio>
#include <cstring>

#include "desktop_bench_support.h"
#include "resources/FendrelRes/ResourceIds.h"
#include "ui/DesktopResources.h"
#include "ui/RecoverCommand.h"

using desktopbench::LoopWatch;
using desktopbench::RunUntil;

int main(int argc, char** argv) {
    if (argc < 3 || (argc == 4 && std::strcmp(argv[3], "--recreate-folders") != 0) || argc > 4) {
        std::fprintf(stderr, "usage: bench_desktop_recover IMAGE DEST [--recreate-folders]\n");
        return 2;
    }
    const bool recreate = argc == 4;
    QApplication app(argc, argv);
    auto window = desktopbench::StartOn(argv[1]);
    if (window == nullptr) return 1;
    window->show();
    RunUntil([&] { return window->Search() != nullptr; });
    SearchDialog* search = window->Search();
    search->Combo(SearchDialog::kFolder)->setEditText(QStringLiteral("X:"));
    search->Button(SearchDialog::kSearch)->click();
    RunUntil([&] { return !search->SearchRunning() && search->Button(SearchDialog::kSearch)->isEnabled(); });
    window->SelectAllRows();

    LoopWatch watch;
    QElapsedTimer clock;
    const QString destination = QString::fromLocal8Bit(argv[2]);
    QTimer::singleShot(0, [&] {
        auto* dialog = QApplication::activeModalWidget();
        if (dialog == nullptr) return;
        DesktopResources::Control<QComboBox>(dialog, ResourceIds::kCtlDestination)->setEditText(destination);
        if (recreate) DesktopResources::Control<QRadioButton>(dialog, ResourceIds::kCtlRecreateFolders)->setChecked(true);
        watch.Start();
        clock.start();
        DesktopResources::Control<QPushButton>(dialog, ResourceIds::kCtlOk)->click();
    });
    search->Button(SearchDialog::kRecover)->click();
    RecoverCommand* recover = window->Recovery();
    RunUntil([&] { return recover->ResultsDialog() != nullptr; });
    const double seconds = static_cast<double>(clock.elapsed()) / 1000;
    const auto& counts = recover->Counts();
    std::printf("desktop recovery of %zu files (%zu written, %zu failed) in %.2f s; longest block of the event loop %lld ms (target under 100)\n",
                counts.Handled(), counts.recovered + counts.filled, counts.NotWritten(), seconds, static_cast<long long>(watch.Longest()));
    return 0;
}
