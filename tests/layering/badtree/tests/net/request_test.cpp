#include <string>
#include "record.h"
#include "net/request.h"
