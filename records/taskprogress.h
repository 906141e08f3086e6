#pragma once

#include <functional>

#include "qruntimeerror.h"

// How a background task reports progress and learns of a cancel; any member
// may be empty. The task calls setMaximum() once and setValue() as it goes,
// and checks isCanceled() at its checkpoints.
struct TaskProgress {
    std::function<bool()> isCanceled;
    std::function<void(int)> setMaximum;
    std::function<void(int)> setValue;

    bool canceled() const { return isCanceled && isCanceled(); }
};

// What a task returns when it stops at a cancel: "Операция прервана пользователем.".
QRuntimeError canceledTaskResult();

// The same reports with setValue() passed on at most about a thousand times
// over the run (and always for the last value): a queued update for every row
// of a long run would cost more than the run itself.
TaskProgress thinnedProgress(const TaskProgress& progress);
