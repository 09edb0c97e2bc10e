#include "flav.h"
#include "mp4mender.h"
