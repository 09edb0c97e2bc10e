// The test seams of flav_seams.h; compiled into the tests' copy of the library only.
#include "flav_seams.h"

void FL::set_encoder_lookup(EncoderLookup lookup)
{
    g_encoderLookup = lookup;
}
void FL::set_clock(ClockSource clock)
{
    g_clockSource = clock;
}
