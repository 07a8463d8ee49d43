#pragma once
// BLAS through its C interface, as the system's OpenBLAS provides it.
#include <cblas.h>
