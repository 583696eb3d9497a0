// What the desktop benchmarks share: the window started on an image, a watch of the interface
// thread's event loop (the longest time it could not run) and a wait that keeps the loop running.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "frontend/VolumeAttach.h"
#include "ui/Startup.h"

namespace desktopbench {

// The longest time between two ticks of a 1 ms timer: how long the loop could not run.
class LoopWatch {
public:
    LoopWatch() {
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.elapsed();
            longest_ = std::max(longest_, now - last_);
            last_ = now;
        });
    }
    void Start() {
        clock_.start();
        last_ = 0;
        longest_ = 0;
        timer_.start();
    }
    qint64 Longest() const { return longest_; }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0, longest_ = 0;
};

// Runs the event loop until `done` holds, looking every 5 ms. The loop sleeps in between, as
// the program's own does: spinning it would take a core from the engine being measured.
inline void RunUntil(const std::function<bool()>& done) {
    if (done()) return;
    QEventLoop loop;
    QTimer look;
    look.setInterval(5);
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    look.start();
    loop.exec();
}

// The program's window on `image` attached as X:, 1000 by 700; nullptr (and why, on standard
// error) when it cannot start.
inline std::unique_ptr<MainWindow> StartOn(const char* image) {
    VolumeAttach::Attachments attachments;
    attachments.volumes.push_back(std::string("X=") + image);
    attachments.discover = false;
    std::string error;
    if (!VolumeAttach::Attach(attachments, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return nullptr;
    }
    auto window = Startup::Begin(Startup::ParseArguments({QStringLiteral("kestrex")}));
    if (window != nullptr) window->resize(1000, 700);
    return window;
}

}  // namespace desktopbench
