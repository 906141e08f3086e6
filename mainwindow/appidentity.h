#pragma once

#include <QString>

// The maker's web domain, set by the build: the program's organization name and
// domain, and the organization of its settings store.
inline QString organizationIdentity()
{
    return QStringLiteral(ZORVIK_ORGANIZATION);
}
