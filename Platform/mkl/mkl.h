#pragma once
// Every math-kernel interface the engine calls.
#include "mkl_cblas.h"
#include "mkl_lapacke.h"
#include "mkl_pardiso.h"
#include "mkl_trans.h"
#include "mkl_types.h"
#include "mkl_vml.h"
