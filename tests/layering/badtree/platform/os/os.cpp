#include "net/request.h"
