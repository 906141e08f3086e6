/*
 * Works out whether joining a group would let this user open a serial device node, and words a
 * hint for it. groupToJoin stats the node and asks the kernel whether the effective ids may read
 * and write it. Only when access is refused does it check that the owning group has read and write
 * and that the user is not already in it. The group's name comes from a reentrant lookup.
 */
#include "portpermission.h"

#include <QCoreApplication>
#include <QFile>
#include <QVector>

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PortPermission {

namespace {

bool inSessionGroup(gid_t gid)
{
    // The effective group counts as membership alongside the supplementary list.
    if (getegid() == gid)
        return true;
    const int count = getgroups(0, nullptr);
    if (count <= 0)
        return false;
    QVector<gid_t> groups(count);
    const int got = getgroups(count, groups.data());
    return got > 0 && groups.mid(0, got).contains(gid);
}

// getgrgid_r: the desk reader opens on a thread of the pool.
QString groupName(gid_t gid)
{
    long size = sysconf(_SC_GETGR_R_SIZE_MAX);
    QByteArray buffer(int(size > 0 ? size : 16384), '\0');
    group entry;
    group* found = nullptr;
    // On ERANGE the buffer doubles up to 1 MiB; past that, found stays null and the name is empty.
    while (getgrgid_r(gid, &entry, buffer.data(), size_t(buffer.size()), &found) == ERANGE
           && buffer.size() < (1 << 20))
        buffer.resize(buffer.size() * 2);
    return found ? QString::fromLocal8Bit(found->gr_name) : QString();
}

} // namespace

QString groupToJoin(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat node;
    if (native.isEmpty() || ::stat(native.constData(), &node) != 0)
        return QString();
    // AT_EACCESS tests with the effective ids; a failure other than a refusal is not a group
    // matter.
    if (::faccessat(AT_FDCWD, native.constData(), R_OK | W_OK, AT_EACCESS) == 0
        || (errno != EACCES && errno != EPERM))
        return QString();
    if ((node.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP) || inSessionGroup(node.st_gid))
        return QString();
    return groupName(node.st_gid);
}

QString hint(const QString& path)
{
    const QString group = groupToJoin(path);
    if (group.isEmpty())
        return QString();
    return QCoreApplication::translate("PortPermission",
                                       "Нет прав на порт: добавьте пользователя в группу '%1' и войдите в систему заново.")
        .arg(group);
}

} // namespace PortPermission
