/*
 * Builds the result every task returns on a cancel, and a progress wrapper whose setValue forwards
 * a value only when its thousandth-of-the-maximum step changes or it is the maximum itself.
 */
#include "taskprogress.h"

#include <QCoreApplication>

#include <memory>

QRuntimeError canceledTaskResult()
{
    return {-1, QCoreApplication::translate("TaskProgress", "Операция прервана пользователем.")};
}

TaskProgress thinnedProgress(const TaskProgress& progress)
{
    struct Steps {
        int maximum = 0;
        int last = -1;
    };
    // Both calls come from the task's one thread.
    const auto steps = std::make_shared<Steps>();
    TaskProgress thinned;
    thinned.isCanceled = progress.isCanceled;
    thinned.setMaximum = [steps, setMaximum = progress.setMaximum](int value) {
        steps->maximum = value;
        steps->last = -1;
        if (setMaximum)
            setMaximum(value);
    };
    thinned.setValue = [steps, setValue = progress.setValue](int value) {
        // With maximum 50000, values 0 .. 49 all scale to step 0 and only the first is passed on;
        // at 1000 or less each value is its own step. The qint64 keeps value * 1000 from
        // overflowing an int.
        const int step = steps->maximum > 1000 ? int(qint64(value) * 1000 / steps->maximum) : value;
        if (step == steps->last && value != steps->maximum)
            return;
        steps->last = step;
        if (setValue)
            setValue(value);
    };
    return thinned;
}
