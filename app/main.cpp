#include "appidentity.h"
#include "initusbpool.h"
#include "qzorvikwindow.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char** argv)
{
    QCoreApplication::setApplicationVersion(QStringLiteral(ZORVIK_VERSION));
    QCoreApplication::setOrganizationName(organizationIdentity());
    QCoreApplication::setOrganizationDomain(organizationIdentity());

    QApplication app(argc, argv);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/images/zorvik")));

    initUsbPool(nullptr);

    QZorvikWindow window;
    window.show();
    return app.exec();
}
