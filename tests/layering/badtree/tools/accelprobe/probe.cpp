#include <string>
#include "data/record.h"
