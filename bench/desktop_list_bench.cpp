// How the desktop program shows a large search: the window searches a volume through its search
// dialog while a timer on the interface thread measures how long the event loop was ever kept
// from running. Prints the time until every row is in the list, the longest block of the loop,
// and the same for sorting the list by a column.
//
//   bench_desktop_list IMAGE        (QT_QPA_PLATFORM=offscreen without a display)
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QPushButton>
#include <QTimer>
#include <cstdio>

#include "desktop_bench_support.h"

using desktopbench::LoopWatch;
using desktopbench::RunUntil;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_desktop_list IMAGE\n");
        return 2;
    }
    QApplication app(argc, argv);
    auto window = desktopbench::StartOn(argv[1]);
    if (window == nullptr) return 1;
    RunUntil([&] { return window->Search() != nullptr; });
    SearchDialog* search = window->Search();
    search->Combo(SearchDialog::kFolder)->setEditText(QStringLiteral("X:"));

    LoopWatch watch;
    watch.Start();
    QElapsedTimer clock;
    clock.start();
    search->Button(SearchDialog::kSearch)->click();
    RunUntil([&] { return !search->SearchRunning() && search->Button(SearchDialog::kSearch)->isEnabled(); });
    const double seconds = static_cast<double>(clock.elapsed()) / 1000;
    const int rows = window->List()->model()->rowCount();
    std::printf("window shows %d rows after %.2f s; longest block of the event loop %lld ms (target under 100)\n", rows, seconds,
                static_cast<long long>(watch.Longest()));

    for (int column : {1, 0}) {
        watch.Start();
        clock.restart();
        QMetaObject::invokeMethod(window->List()->horizontalHeader(), "sectionClicked", Qt::DirectConnection, Q_ARG(int, column));
        QApplication::processEvents();
        std::printf("sort by column %d: %lld ms, longest block %lld ms\n", column, static_cast<long long>(clock.elapsed()),
                    static_cast<long long>(watch.Longest()));
    }
    return 0;
}
