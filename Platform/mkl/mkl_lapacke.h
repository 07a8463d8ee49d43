#pragma once
// LAPACK through its C interface (LAPACKE), as the system provides it.
#include <lapacke.h>
