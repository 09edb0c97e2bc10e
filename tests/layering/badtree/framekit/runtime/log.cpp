#include <framekit.h>
#include "graphics/graphics-device.h"
