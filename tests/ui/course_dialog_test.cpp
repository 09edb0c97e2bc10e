#include "courseformsfixture.h"
