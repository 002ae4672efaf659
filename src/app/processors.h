#pragma once

#include <QStringList>

#include <sched.h>

namespace app {

// How many processors a process may keep busy at once: those its affinity mask holds, fewer
// when a CPU quota of its cgroup or of any group above it allows less time. cpuMaxTexts are the
// cpu.max files of those groups ("max 100000" for none, "150000 100000" for one and a half
// processors' time); a quota is rounded up, since the fewest workers that can spend all of it
// is the next whole number. Unreadable texts are no limit. At least 1.
int processorsAllowed(const cpu_set_t &affinity, const QStringList &cpuMaxTexts);

// processorsAllowed() for this process, from sched_getaffinity and the cgroup v2 files of
// /proc/self/cgroup; the machine's processor count when the affinity cannot be read.
int processorsForThisProcess();

} // namespace app
