#include "settings/ExtSettings.h"

ExtSettings extSettings;
