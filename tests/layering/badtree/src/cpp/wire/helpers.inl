#include "wire/names.h"
#include "data/record.h"
