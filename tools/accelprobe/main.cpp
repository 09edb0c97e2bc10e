// accelprobe: prints "<encoder>|<device type>" for the main program, which starts it without
// arguments and reads its standard output.
#include "accelprobe/accelprobe.h"

int main()
{
    return accelprobe::run();
}
