#include "appidentity.h"
#include "initusbpool.h"
#include "qzorvikwindow.h"

#include <QApplication>
#include <QIcon>

#include <cstdio>
#include <cstring>

namespace {

// The first argument that is neither an option nor an option's value, or null.
// The toolkit has taken its own options and their values out by now; what it
// left is an option of no use here (-geometry is the toolkit's on X11 only), a
// value following one, or a stray word. A value follows an option that does
// not hold one itself (-x=1); tools/run.sh applies the same rule before the
// build, to every argument.
const char* strayWord(int argc, char** argv)
{
    bool valueMayFollow = false;
    for (int i = 1; i < argc; ++i) {
        const bool option = argv[i][0] == '-';
        if (!option && !valueMayFollow)
            return argv[i];
        valueMayFollow = option && !std::strchr(argv[i], '=');
    }
    return nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication::setApplicationVersion(QStringLiteral(ZORVIK_VERSION));
    QCoreApplication::setOrganizationName(organizationIdentity());
    QCoreApplication::setOrganizationDomain(organizationIdentity());

    QApplication app(argc, argv);
    // The toolkit would ignore a stray word, and the operator would not learn
    // that it was not taken.
    if (const char* word = strayWord(argc, argv)) {
        std::fprintf(stderr, "%s: '%s' is not an option: the program takes only the toolkit's, e.g. -style fusion\n",
                     qPrintable(QCoreApplication::applicationName()), word);
        return 2;
    }
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/images/zorvik")));

    initUsbPool(nullptr);

    QZorvikWindow window;
    window.show();
    return app.exec();
}
