#include "settings/VolumeStep.h"

double GainForStep(int32_t step) {
  const double x = (double(step) + 50.0) * 0.02;
  return ((x * x) * x) * x;
}
