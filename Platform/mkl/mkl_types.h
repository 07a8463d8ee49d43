#pragma once
// Integer type of the math-kernel interfaces: 32-bit, as in the LP64 interface.

#ifndef MKL_INT
#define MKL_INT int
#endif
