#pragma once

// The link's clock and line timing, shared by the worker's files: the steps
// of its waits, the time bytes take on the line, and when a line that
// brought bytes has gone quiet.

#include <QtGlobal>

#include "myserialport.h"

namespace serialline {

constexpr qint64 sliceNs = 1000000; // the 1 ms step of every wait
// A wait for data that lasted longer than this was a real wait, not a late wake-up.
constexpr qint64 realWaitNs = 200000;
// What a USB adapter may hold bytes back before handing them on (a latency
// timer of up to 16 ms), beyond their own line time.
constexpr qint64 handOnMarginNs = 20000000;

inline qint64 lineTimeNs(int bytes)
{
    return qint64(bytes) * MySerialPort::bitsPerByte * 1000000000LL / MySerialPort::lineBaud;
}

// The descriptor that wakes the worker's waits (MySerialPort::setWakeDescriptorFunction).
int makeLineWake();

// When a line that brought bytes has been quiet long enough that nothing
// more of a frame among them is on its way: the rest of the longest frame's
// line time after the last bytes came, and the hand-on margin.
class QuietLine
{
public:
    // Bytes came at nowNs; held is what the read holds with them.
    void heard(qint64 nowNs, int held);
    bool reached(qint64 nowNs) const { return heardAny && nowNs >= endNs; }
    qint64 end() const { return endNs; }

private:
    bool heardAny = false;
    qint64 endNs = 0;
};

} // namespace serialline
