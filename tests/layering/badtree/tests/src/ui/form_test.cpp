#include "support.h"
#include "form.h"
#include "cataloguefixture.h"
#include "record.h"
