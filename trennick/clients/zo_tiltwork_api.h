#pragma once
// The PTZ engine as the main program's clients see it.
#include "tiltwork/tiltwork_lib.h"
