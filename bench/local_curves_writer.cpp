// The floor of any routine that returns local curves: allocate the R result
// (an n x nLabels x nBins double array and three logical vectors in a list)
// and write every element once. Built by bench/local_curves.R with
// R CMD SHLIB and called through .Call.
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

extern "C" SEXP writeCurvesOutput(SEXP nS, SEXP nLabelsS, SEXP nBinsS) {
  const R_xlen_t n = Rf_asInteger(nS);
  const R_xlen_t nLabels = Rf_asInteger(nLabelsS);
  const R_xlen_t nBins = Rf_asInteger(nBinsS);
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 4));
  SEXP value = SET_VECTOR_ELT(out, 0, Rf_allocVector(REALSXP, n * nLabels * nBins));
  double* v = REAL(value);
  for (R_xlen_t e = 0; e < n * nLabels * nBins; ++e) v[e] = static_cast<double>(e);
  SEXP dim = PROTECT(Rf_allocVector(INTSXP, 3));
  INTEGER(dim)[0] = static_cast<int>(n);
  INTEGER(dim)[1] = static_cast<int>(nLabels);
  INTEGER(dim)[2] = static_cast<int>(nBins);
  Rf_setAttrib(value, R_DimSymbol, dim);
  const R_xlen_t lengths[3] = {n, nBins, nLabels};
  for (int f = 0; f < 3; ++f) {
    SEXP flags = SET_VECTOR_ELT(out, f + 1, Rf_allocVector(LGLSXP, lengths[f]));
    int* b = LOGICAL(flags);
    for (R_xlen_t e = 0; e < lengths[f]; ++e) b[e] = 1;
  }
  UNPROTECT(2);
  return out;
}
