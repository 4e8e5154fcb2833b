#pragma once

// CPU time used so far, in milliseconds: by the whole process (every thread,
// the driver's included) or by the calling thread alone. Unlike wall time it
// does not grow while other jobs hold the machine's cores.
double processCpuMilliseconds();
double threadCpuMilliseconds();
