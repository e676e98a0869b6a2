#include "window/LineJobs.h"

LineJobs::~LineJobs() {
    pool_.waitForDone();
}

void LineJobs::Run(LineDevice* device, std::function<void()> work,
                   std::function<void(std::exception_ptr)> done) {
    busy_.insert(device);
    pool_.start([this, device, work = std::move(work), done = std::move(done)] {
        std::exception_ptr error;
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        QMetaObject::invokeMethod(
            this,
            [this, device, done, error] {
                busy_.erase(device);
                done(error);
            },
            Qt::QueuedConnection);
    });
}
