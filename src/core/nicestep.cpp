#include "core/nicestep.h"

#include <cmath>

namespace ldm {

double niceStep(double x, NiceRounding rounding)
{
    if (!(x > 0.0) || !std::isnormal(x))
        return 1.0;
    // The power of ten at or below x. log10 of an exact power of ten may land
    // a hair below the whole number; the loops put that right.
    double power = std::pow(10.0, std::floor(std::log10(x)));
    while (power > x)
        power /= 10.0;
    while (power * 10.0 <= x)
        power *= 10.0;
    const double f = x / power; // 1 <= f < 10
    double nice;
    if (rounding == NiceRounding::Nearest)
        nice = f < 1.5 ? 1.0 : f < 3.0 ? 2.0 : f < 7.0 ? 5.0 : 10.0;
    else
        nice = f <= 1.0 ? 1.0 : f <= 2.0 ? 2.0 : f <= 5.0 ? 5.0 : 10.0;
    return nice * power;
}

} // namespace ldm
