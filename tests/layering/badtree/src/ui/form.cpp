#include "ui/form.h"
#include "startup.h"
#include "bridge.h"
