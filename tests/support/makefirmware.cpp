// Writes a made-up firmware image for the tests: zorvik_makefirmware OUT
// [SIZE [TYPE MAJOR MINOR]]; by default 57,344 bytes ending 09 02 07.

#include "testfirmware.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUT [SIZE [TYPE MAJOR MINOR]]\n", argv[0]);
        return 2;
    }
    const int size = argc > 2 ? std::atoi(argv[2]) : 57344;
    const int type = argc > 5 ? std::atoi(argv[3]) : 9;
    const int major = argc > 5 ? std::atoi(argv[4]) : 2;
    const int minor = argc > 5 ? std::atoi(argv[5]) : 7;
    return testsupport::writeFile(QString::fromLocal8Bit(argv[1]),
                                  testsupport::firmwarePattern(size, type, major, minor))
        ? 0
        : 1;
}
