#pragma once
// The Fortran names of the level-3 BLAS routines that ParallelBlas.cpp
// defines. Kept apart from ParallelBlas.h: LAPACK's own headers declare some
// of these names with extra hidden length arguments.

extern "C" {
void dgemm_(const char*, const char*, const int*, const int*, const int*, const double*, const double*, const int*,
            const double*, const int*, const double*, double*, const int*);
void dsyrk_(const char*, const char*, const int*, const int*, const double*, const double*, const int*,
            const double*, double*, const int*);
void dtrsm_(const char*, const char*, const char*, const char*, const int*, const int*, const double*,
            const double*, const int*, double*, const int*);
void dpotrf_(const char*, const int*, double*, const int*, int*);
}
