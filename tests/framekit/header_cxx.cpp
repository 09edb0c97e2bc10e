// The public headers compile in a C++ translation unit, with the records at the same offsets.
#include "fk-thread.h"
#include "framekit.h"

static_assert(sizeof(fk_video_frame) == 112, "fk_video_frame as hosts lay it out");
