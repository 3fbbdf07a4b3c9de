// Standard normal distribution: Phi(x) and its inverse. The screen-stretch
// presets give their black and white levels as percentages of the normal
// distribution; these routines turn them into sigma factors.
#include "engine/Histogram.h"

#include <cfloat>
#include <cmath>

double IPR_PolyEval(const double* c, int n, double x) {
  if (c == nullptr || n <= 0)
    return 0.0;
  double sum = c[n - 1];
  for (int i = n - 2; i >= 0; --i)
    sum = sum * x + c[i];
  return sum;
}

namespace {

constexpr double kInvSqrt2Pi = 0.3989422804014327;

// exp(-x*x/2) split at s = |x| rounded down to a multiple of 1/16, so that the
// large square is formed exactly and only the small remainder loses bits.
double HalfGaussFactor(double y) {
  const double s = std::trunc(y * 16.0) / 16.0;
  const double del = (y - s) * (y + s);
  return std::exp(-s * s * 0.5) * std::exp(-del * 0.5);
}

}  // namespace

// W. J. Cody's rational Chebyshev approximation of the normal integral, in its
// three ranges, with his published coefficients.
double IPR_NormalCdf(double x) {
  static const double a[5] = {2.2352520354606839287e00, 1.6102823106855587881e02,
                1.0676894854603709582e03, 1.8154981253343561249e04,
                6.5682337918207449113e-2};
  static const double b[4] = {4.7202581904688241870e01, 9.7609855173777669322e02,
                1.0260932208618978205e04, 4.5507789335026729956e04};
  static const double c[9] = {3.9894151208813466764e-1, 8.8831497943883759412e00,
                9.3506656132177855979e01, 5.9727027639480026226e02,
                2.4945375852903726711e03, 6.8481904505362823326e03,
                1.1602651437647350124e04, 9.8427148383839780218e03,
                1.0765576773720192317e-8};
  static const double d[8] = {2.2266688044328115691e01, 2.3538790178262499861e02,
                1.5193775994075548050e03, 6.4855582982667607550e03,
                1.8615571640885098091e04, 3.4900952721145977266e04,
                3.8912003286093271411e04, 1.9685429676859990727e04};
  static const double p[6] = {2.1589853405795699e-1, 1.274011611602473639e-1,
                2.2235277870649807e-2, 1.421619193227893466e-3,
                2.9112874951168792e-5, 2.307344176494017303e-2};
  static const double q[5] = {1.28426009614491121e00, 4.68238212480865118e-1,
                6.59881378689285515e-2, 3.78239633202758244e-3,
                7.29751555083966205e-5};
  constexpr double kThreshold = 0.66291;
  constexpr double kRoot32 = 5.656854248;

  if (std::isnan(x))
    return x;
  const double y = std::fabs(x);
  if (y <= kThreshold) {
    const double xsq = y > 1e-18 ? x * x : 0.0;
    double num = a[4] * xsq;
    double den = xsq;
    for (int i = 0; i < 3; ++i) {
      num = (num + a[i]) * xsq;
      den = (den + b[i]) * xsq;
    }
    return 0.5 + x * (num + a[3]) / (den + b[3]);
  }

  double tail;  // the integral from |x| to infinity
  if (y <= kRoot32) {
    double num = c[8] * y;
    double den = y;
    for (int i = 0; i < 7; ++i) {
      num = (num + c[i]) * y;
      den = (den + d[i]) * y;
    }
    tail = (num + c[7]) / (den + d[7]) * HalfGaussFactor(y);
  } else if (std::isinf(y)) {
    tail = 0.0;
  } else {
    const double xsq = 1.0 / (x * x);
    double num = p[5] * xsq;
    double den = xsq;
    for (int i = 0; i < 4; ++i) {
      num = (num + p[i]) * xsq;
      den = (den + q[i]) * xsq;
    }
    const double r = xsq * (num + p[4]) / (den + q[4]);
    tail = (kInvSqrt2Pi - r) / y * HalfGaussFactor(y);
  }
  return x > 0.0 ? 1.0 - tail : tail;
}

// Odeh and Evans' first guess (Applied Statistics AS 70) for the quantile.
double IPR_NormalQuantileStart(double p) {
  static const double num[5] = {-0.322232431088, -1.0, -0.342242088547,
                                  -0.0204231210245, -0.0000453642210148};
  static const double den[5] = {0.099348462606, 0.588581570495, 0.531103462366,
                                  0.10353775285, 0.0038560700634};
  const double q = p <= 0.5 ? p : 1.0 - p;
  const double t = std::sqrt(-2.0 * std::log(q));
  const double x = t + IPR_PolyEval(num, 5, t) / IPR_PolyEval(den, 5, t);
  return p <= 0.5 ? -x : x;
}

float IPR_NormalQuantile(double p) {
  if (p <= 0.0)
    return -FLT_MAX;
  if (p >= 1.0)
    return FLT_MAX;
  if (std::isnan(p))
    return std::nanf("");

  const bool lower = p <= 0.5;
  const double q = lower ? p : 1.0 - p;
  const double x0 = IPR_NormalQuantileStart(q);

  double x = x0;
  bool converged = false;
  for (int step = 0; step < 100; ++step) {
    const double e = (IPR_NormalCdf(x) - q) / (kInvSqrt2Pi * std::exp(-x * x * 0.5));
    x -= e;
    const double rel = std::fabs(e / x);
    if (std::isnan(rel) || rel < 1e-13) {
      converged = true;
      break;
    }
  }
  if (!converged || std::isnan(x))
    x = x0;
  return static_cast<float>(lower ? x : -x);
}
