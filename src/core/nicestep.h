// Round steps for axes, ticks and bins: the 1-2-5 sequence 1, 2, 5, 10, 20,
// 50, … times a power of ten, below one as well (0.1, 0.2, 0.5, …). Qt Core
// only; the histogram's bins and the charts' axes take their steps from here.
#ifndef LDM_CORE_NICESTEP_H
#define LDM_CORE_NICESTEP_H

namespace ldm {

enum class NiceRounding {
    Nearest, // the step nearest x: 1.5, 3 and 7 (times the power of ten) divide 1, 2, 5 and 10
    Up,      // the smallest step at least x
};

// The step of the 1-2-5 sequence for x. x must be positive, finite and not
// subnormal; otherwise the step is 1.
double niceStep(double x, NiceRounding rounding = NiceRounding::Nearest);

} // namespace ldm

#endif // LDM_CORE_NICESTEP_H
