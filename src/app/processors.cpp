/*
 * Works out a worker limit by starting from the CPU affinity mask and lowering it for each cgroup
 * quota found. The quota files are first gathered as plain texts, so the arithmetic itself touches
 * no file. A text that cannot be read or parsed drops out and leaves the limit as it was.
 */
#include "app/processors.h"

#include <QDir>
#include <QFile>
#include <QThread>

#include <algorithm>
#include <cmath>

namespace app {

namespace {

    QString readSmallFile(const QString &path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return QString();
        return QString::fromLatin1(file.read(4096));
    }

    // The cpu.max of this process's cgroup and of each group above it: a quota set on a parent
    // holds for every group below it.
    QStringList cgroupCpuMaxTexts()
    {
        QString path;
        // cgroup v2 has the one line "0::/its/path".
        const QStringList lines = readSmallFile(QStringLiteral("/proc/self/cgroup")).split('\n');
        for (const QString &line : lines) {
            if (line.startsWith(QLatin1String("0::"))) {
                path = line.mid(3).trimmed();
                break;
            }
        }
        if (path.isEmpty())
            return {};
        QStringList texts;
        // The path read begins with a slash of its own; cleanPath merges the double one.
        QString group = QDir::cleanPath(QStringLiteral("/sys/fs/cgroup/") + path);
        // Each pass cuts the last component: /sys/fs/cgroup/a/b, then /sys/fs/cgroup/a, then
        // /sys/fs/cgroup, which lacks the final slash and ends the loop.
        while (group.startsWith(QLatin1String("/sys/fs/cgroup/"))) {
            const QString text = readSmallFile(group + QStringLiteral("/cpu.max"));
            if (!text.isEmpty())
                texts.append(text);
            group = group.left(group.lastIndexOf(QLatin1Char('/')));
        }
        return texts;
    }

} // namespace

int processorsAllowed(const cpu_set_t &affinity, const QStringList &cpuMaxTexts)
{
    int allowed = std::max(1, CPU_COUNT(&affinity));
    for (const QString &text : cpuMaxTexts) {
        const QStringList fields = text.simplified().split(QLatin1Char(' '));
        if (fields.size() != 2)
            continue;
        bool quotaRead = false;
        bool periodRead = false;
        const qint64 quota = fields.at(0).toLongLong(&quotaRead);
        const qint64 period = fields.at(1).toLongLong(&periodRead);
        // "max" reads as no number: no quota.
        if (!quotaRead || !periodRead || quota <= 0 || period <= 0)
            continue;
        // "150000 100000" gives 249999 / 100000, which is 2.
        const qint64 processors = (quota + period - 1) / period;
        // Compared in 64 bits, so a huge quotient is capped by the current limit before it is
        // narrowed to int.
        allowed = int(std::min<qint64>(allowed, std::max<qint64>(1, processors)));
    }
    return allowed;
}

int processorsForThisProcess()
{
    cpu_set_t affinity;
    CPU_ZERO(&affinity);
    // The set has a fixed size, so the call fails where the kernel's mask is larger.
    if (sched_getaffinity(0, sizeof affinity, &affinity) != 0)
        return std::max(1, QThread::idealThreadCount());
    return processorsAllowed(affinity, cgroupCpuMaxTexts());
}

} // namespace app
